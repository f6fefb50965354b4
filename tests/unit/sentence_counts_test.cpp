// Sentences counted by name as the split leaves a line: the name ended by a NUL.
#include "sentence_counts.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// A line as the split leaves it: the first comma made a NUL.
void count_split(Sentence_Counts& counts, std::string line)
{
    size_t comma = line.find(',');
    if (comma != std::string::npos)
        line[comma] = '\0';
    counts.count(line.data(), static_cast<uint32_t>(line.size()), 1, PARSE_STATUS_OK);
}

std::map<std::string, uint64_t> names_of(const Sentence_Counts& counts, NQX_VDD_Sentence_Counts* out)
{
    counts.copy(out);
    std::map<std::string, uint64_t> names;
    for (uint32_t i = 0; i < out->name_count; ++i)
        names[out->names[i].name] = out->names[i].count;
    return names;
}

}  // namespace

TEST(SentenceCounts, NamesOfEveryLengthAndWhereTheLineEnds)
{
    Sentence_Counts counts;
    count_split(counts, "$GPGGA,1,2*00");
    count_split(counts, "$GPGGA,1,2*00");
    count_split(counts, "$PUBX,00*00");
    count_split(counts, "$PGRMEXTRA,1*00");         // seven bytes kept at most
    const char short_line[] = "$GNRMC";          // the name at the very end: no byte read past it
    counts.count(short_line, sizeof short_line - 1, 1, PARSE_STATUS_OK);
    std::string junk = "\x01\x02$GLGSV,1*00";      // a sentence behind binary output
    junk[junk.find(',')] = '\0';
    counts.count(junk.data(), static_cast<uint32_t>(junk.size()), 1, PARSE_STATUS_OK);
    NQX_VDD_Sentence_Counts out{};
    std::map<std::string, uint64_t> expected = {
        {"GPGGA", 2}, {"PUBX", 1}, {"PGRMEXT", 1}, {"GNRMC", 1}, {"GLGSV", 1}};
    EXPECT_EQ(names_of(counts, &out), expected);
}

TEST(SentenceCounts, RefusalsByReasonAndNamesPastTheTable)
{
    Sentence_Counts counts;
    struct Case {
        int parsed;
        int32_t status;
    } lines[] = {{0, PARSE_STATUS_BAD_FRAME}, {0, PARSE_STATUS_BAD_CHECKSUM}, {0, PARSE_STATUS_BAD_CHECKSUM},
                 {0, PARSE_STATUS_REJECTED},  {1, PARSE_STATUS_NOT_SENTENCE}};
    for (const Case& c : lines) {
        char line[] = "$GPGGA\0,1*00xxxxxxxx";
        counts.count(line, sizeof line - 1, c.parsed, c.status);
    }
    for (int k = 0; k < NQX_VDD_SENTENCE_NAMES + 3; ++k)
        count_split(counts, "$P" + std::to_string(100 + k) + ",1*00");
    NQX_VDD_Sentence_Counts out{};
    std::map<std::string, uint64_t> names = names_of(counts, &out);
    EXPECT_EQ(out.refused_frame, 1u);
    EXPECT_EQ(out.refused_checksum, 2u);
    EXPECT_EQ(out.refused_fields, 1u);
    EXPECT_EQ(out.lines_other, 1u);
    EXPECT_EQ(names.size(), static_cast<size_t>(NQX_VDD_SENTENCE_NAMES)) << "refused lines count by no name";
    EXPECT_EQ(out.other_names, 3u) << "names past the table are counted, not lost";
    EXPECT_EQ(counts.sentences(), static_cast<uint64_t>(NQX_VDD_SENTENCE_NAMES) + 3);
    EXPECT_EQ(counts.refused(), 4u);
    EXPECT_EQ(counts.lines_other(), 1u);
}
