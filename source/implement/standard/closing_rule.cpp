#include "closing_rule.h"

bool Closing_Rule::taken(uint64_t key)
{
    int k = 0;
    while (k < key_total_ && keys_[k] != key)
        ++k;
    if (k == key_total_) {
        if (key_total_ == MAX_KEYS)
            return false;  // past any receiver's epoch: none of these closes it
        keys_[key_total_++] = key;
        key_counts_[k] = 0;
    }
    uint8_t n = ++key_counts_[k];
    last_key_ = key;
    last_count_ = n;
    return key == closing_key_ && n == closing_count_;
}

void Closing_Rule::time_moved()
{
    if (closing_count_ == 0 || ++misses_ >= 2) {
        closing_key_ = last_key_;
        closing_count_ = last_count_;
        misses_ = 0;
    }
}

void Closing_Rule::late(uint64_t key)
{
    closing_key_ = key;
    closing_count_ = 1;
    misses_ = 0;
}
