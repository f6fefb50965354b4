// Which sentence ends a receiver's epoch, learned from its own order: until
// one is known, or once the known one has failed to come twice in a row, the
// last sentence before the time moved becomes it (one lost sentence changes
// nothing); a sentence late for an epoch already handed out becomes it at
// once. Keys name a sentence kind (its name, and a system or signal where a
// receiver sends one of each); a kind may come several times an epoch, so
// the rule is a key and the how-manieth of it.
#ifndef CLOSING_RULE_H
#define CLOSING_RULE_H

#include <cstdint>

class Closing_Rule {
public:
    void reset() { *this = Closing_Rule(); }
    // A new epoch is open: the kinds are counted from nothing.
    void epoch_started() { key_total_ = 0; }
    // A sentence that may close was taken: true when it closes the open epoch.
    bool taken(uint64_t key);
    // The time moved before the closing sentence came: the epoch was whole
    // at the sentence before.
    void time_moved();
    // The epoch was closed by its closing sentence.
    void closed() { misses_ = 0; }
    // This sentence came after its epoch was closed: it closes them from now on.
    void late(uint64_t key);
    bool known() const { return closing_count_ != 0; }

private:
    uint64_t closing_key_ = 0;
    uint8_t closing_count_ = 0;  // 0: none known yet
    int misses_ = 0;             // epochs in a row it did not close
    uint64_t last_key_ = 0;
    uint8_t last_count_ = 0;
    // How often each kind came in the open epoch.
    static constexpr int MAX_KEYS = 32;
    uint64_t keys_[MAX_KEYS] = {};
    uint8_t key_counts_[MAX_KEYS] = {};
    int key_total_ = 0;
};

#endif
