// Framing, checksum, split, dispatch, completion, silence watch and the ring.
#include "nqx_vdd_nmea_parser.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using test_support::feed;
using test_support::sentence;
using namespace std::chrono_literals;

namespace {

// The record that the test handlers assemble. Its `sequence` is stamped by the `number` callback,
// `bits` gathers one bit for each accepted sentence, and `fields` holds the last field count, or
// -1 after a rejection.
struct Test_Record {
    uint32_t sequence;
    uint32_t bits;
    int32_t fields;
    char first_field[12];
};

class Test_Parser;
using Test_Base = NQX_VDD_NMEA_Parser<Test_Record, 30>;

// A parser with a ring of 30 records whose handlers note that they ran and leave easily checked
// traces in `current_record`. The tests read those traces to tell which sentences reached a
// handler and which ones counted towards a complete record.
class Test_Parser : public Test_Base {
public:
    Test_Parser();
    ~Test_Parser() override = default;

    // Accepts the sentence and marks it in the record. The bit comes from the fifth letter of the
    // name, so it agrees with the table's bit for GPAAA, GPAAB and GPAAC.
    int handle_bit(char* line, Fields spans, int field_count, bool*)
    {
        ++handled;
        last_fields.clear();
        // With `record_fields` off the loop ends before its first pass, so no strings are built.
        // The allocation test depends on that.
        for (int i = 0; i < field_count && record_fields; ++i)
            last_fields.emplace_back(line + spans[i].offset, static_cast<size_t>(spans[i].length));
        current_record.fields = field_count;
        // Field 0 is the name and starts just after the `$`. For GPAAC the letter is 'C', giving 1
        // << 2 = 4. GPNOP ends in 'P' and sets bit 15 here, although its table row carries no
        // completion bit.
        current_record.bits |= 1u << (line[spans[0].offset + 4] - 'A');
        return 1;
    }
    // Returns 0, which the parser reports as PARSE_STATUS_REJECTED. The record is changed first,
    // so a test can see that a rejection does not roll back what the handler wrote.
    int handle_reject(char*, Fields, int, bool*)
    {
        ++handled;
        current_record.fields = -1;  // written before the rejection, stays
        return 0;
    }
    // Accepts the sentence but clears the completion flag, so the row's bit is not added to the
    // seen bits even though the result is 1.
    int handle_hold(char*, Fields, int, bool* complete)
    {
        ++handled;
        *complete = false;
        return 1;
    }
    // Completion callback given to the base constructor. The downcast holds because the
    // `Test_Parser` constructor is what passes it, so the parser is a `Test_Parser`. The count is
    // raised before it is stored, so the first completed record gets sequence 1.
    static void number(NQX_VDD_NMEA_Parser* parser, Test_Record* record)
    {
        record->sequence = ++static_cast<Test_Parser*>(parser)->completed;
    }

    // Counts handler calls, including those that reject or hold. It stays put when a line fails
    // framing or its name is unknown.
    int handled = 0;
    bool record_fields = true;
    uint32_t completed = 0;
    std::vector<std::string> last_fields;
    using Test_Base::seen_bits;
    // One constant table shared by every instance, so anything that changes per parser, such as
    // the time a sentence was last seen, has to live outside it.
    static const Sentence_Entry table[6];
};

// Each row gives the name, the handler, the bit the sentence adds towards completion, and whether
// the silence watch follows it. GPHLD and GPREJ share bit 1 with GPAAA on purpose of the checks:
// if either one wrongly added its bit, a record would complete too early.
const Sentence_Entry Test_Parser::table[6] = {
    {"GPAAA", bind_handler<Test_Parser, &Test_Parser::handle_bit>, 1, true},
    {"GPAAB", bind_handler<Test_Parser, &Test_Parser::handle_bit>, 2, false},
    {"GPAAC", bind_handler<Test_Parser, &Test_Parser::handle_bit>, 4, true},
    {"GPHLD", bind_handler<Test_Parser, &Test_Parser::handle_hold>, 1, false},
    {"GPNOP", bind_handler<Test_Parser, &Test_Parser::handle_bit>, 0, false},
    {"GPREJ", bind_handler<Test_Parser, &Test_Parser::handle_reject>, 1, true},
};

// The 7 is the set of bits a full record needs: 1 | 2 | 4 from GPAAA, GPAAB and GPAAC.
Test_Parser::Test_Parser() : Test_Base(table, 7, number)
{
    clear_time_stamps();
}

// Builds a body without `$` or checksum; `sentence` adds those. The name counts as a field, so n
// commas give n + 1 fields: 28 commas make 29 fields.
std::string with_commas(int commas)
{
    std::string body = "GPAAA";
    for (int i = 0; i < commas; ++i)
        body += ",";
    return body;
}

}  // namespace

// One row of the framing table: the line to feed, then the expected return value, status and
// number of handler calls. `what` labels a failure.
struct Frame_Case {
    const char* what;
    std::string line;
    int result;
    int32_t status;
    int handled;
};

// Pins the outcome of each kind of line. A line that is not a sentence, or whose name is unknown,
// still returns 1; a broken frame, a wrong checksum and a rejection return 0.
TEST(Framing, TableOfLines)
{
    std::string good = sentence("GPAAA,1,2");
    // These two lines differ just in the case of the last checksum digit, so the differing results
    // come from the digit's case alone. GPTXT is not in the table, which is why the accepted one
    // still expects no handler call.
    const std::string upper_case = "$GPTXT,01,01,02,ANTSTATUS=OK*3B";
    const std::string lower_case = "$GPTXT,01,01,02,ANTSTATUS=OK*3b";
    std::string bad_sum = good;
    // The replacement is always another digit than the one it replaces, and still a valid hex
    // digit. The line therefore fails on its checksum and not on its frame.
    bad_sum.back() = bad_sum.back() == '0' ? '1' : '0';

    const Frame_Case cases[] = {
        {"good sentence", good, 1, PARSE_STATUS_OK, 1},
        {"upper-case checksum digits", upper_case, 1, PARSE_STATUS_OK, 0},
        {"trailing CR LF", good + "\r\n", 1, PARSE_STATUS_OK, 1},
        {"text after the checksum", good + "garbage", 1, PARSE_STATUS_OK, 1},
        {"lower-case checksum digits", lower_case, 0, PARSE_STATUS_BAD_CHECKSUM, 0},
        {"wrong checksum", bad_sum, 0, PARSE_STATUS_BAD_CHECKSUM, 0},
        {"no star", "$GPAAA,1,2,3,4", 0, PARSE_STATUS_BAD_FRAME, 0},
        {"one digit after star", good.substr(0, good.size() - 1), 0, PARSE_STATUS_BAD_FRAME, 0},
        {"28 commas: 29 fields", sentence(with_commas(28)), 1, PARSE_STATUS_OK, 1},
        {"29 commas: too many fields", sentence(with_commas(29)), 0, PARSE_STATUS_BAD_FRAME, 0},
        {"7 characters with $", "$GPAAA,", 1, PARSE_STATUS_NOT_SENTENCE, 0},
        {"no leading $", "GPAAA,1,2*00", 1, PARSE_STATUS_NOT_SENTENCE, 0},
        {"empty line", "", 1, PARSE_STATUS_NOT_SENTENCE, 0},
        {"unknown name, good checksum", sentence("GPZZZ,1,2"), 1, PARSE_STATUS_OK, 0},
        {"name is a prefix of a known one", sentence("GPAA,1"), 1, PARSE_STATUS_OK, 0},
        {"handler rejects", sentence("GPREJ,1"), 0, PARSE_STATUS_REJECTED, 1},
    };
    for (const Frame_Case& c : cases) {
        // A fresh parser for each case keeps `handled` at 0 beforehand, so the expected count
        // belongs to this line alone.
        Test_Parser parser;
        int32_t status = -1;
        EXPECT_EQ(feed(parser, c.line, &status), c.result) << c.what;
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(parser.handled, c.handled) << c.what;
    }
}

TEST(Framing, SplitGivesNulTerminatedFieldsWithSpans)
{
    Test_Parser parser;
    ASSERT_EQ(feed(parser, sentence("GPAAA,12,,abc,")), 1);
    // Four commas give five fields. The empty one between two commas and the one after the last
    // comma both count, with length 0.
    std::vector<std::string> expected = {"GPAAA", "12", "", "abc", ""};
    EXPECT_EQ(parser.last_fields, expected);

    parser.last_fields.clear();
    ASSERT_EQ(feed(parser, sentence(with_commas(28))), 1);
    EXPECT_EQ(parser.last_fields.size(), 29u);
}

TEST(Framing, LengthBoundsTheScanEvenWithoutTerminator)
{
    // The buffer holds a valid sentence, but length cuts it before the checksum.
    Test_Parser parser;
    std::string line = sentence("GPAAA,1,2");
    char buffer[64];
    line.copy(buffer, line.size());
    int32_t status = -1;
    // The line is 13 characters long and 12 are passed, which leaves one digit after the star. The
    // missing digit does lie in the buffer, so a scan that ran past `length` would accept the
    // sentence and call the handler.
    EXPECT_EQ(parser.parse(buffer, static_cast<uint32_t>(line.size() - 1), &status), 0);
    EXPECT_EQ(status, PARSE_STATUS_BAD_FRAME);
    EXPECT_EQ(parser.handled, 0);

    // Places are kept in sixteen bits: a longer line is refused by both splits,
    // one that just fits is read to its end.
    for (uint32_t length : {MAX_SPLIT_LENGTH, MAX_SPLIT_LENGTH + 1}) {
        // "$" + body + "*hh": the body fills the rest.
        std::string longest = sentence("GPAAA,1," + std::string(length - 4 - 8, 'x')).substr(0, length);
        for (auto split : {&nmea_frame::split, &nmea_frame::split_bytewise}) {
            std::vector<char> copy(longest.begin(), longest.end());
            Field_Ends ends{};
            int32_t why = PARSE_STATUS_OK;
            int fields = split(copy.data(), static_cast<uint32_t>(copy.size()), &ends, &why, false);
            if (longest.size() <= MAX_SPLIT_LENGTH) {
                EXPECT_EQ(fields, 3) << longest.size();
                // The last field must end where the star stands, three characters before the end
                // of the line. A place that wrapped in its sixteen bits would break this sum.
                EXPECT_EQ(ends.fields()[2].offset + ends.fields()[2].length, static_cast<int32_t>(longest.size()) - 3);
            } else {
                EXPECT_EQ(fields, 0) << longest.size();
                EXPECT_EQ(why, PARSE_STATUS_BAD_FRAME);
            }
        }
    }
}

TEST(Dispatch, ChainPassesUnknownNamesToTheNextParser)
{
    // Both parsers use the same table, so the zero count at the tail shows that the chain stops at
    // the first parser that takes the name.
    Test_Parser head, tail;
    head.next_sentence_parser = &tail;
    EXPECT_EQ(feed(head, sentence("GPAAA,x")), 1);
    EXPECT_EQ(head.handled, 1);
    EXPECT_EQ(tail.handled, 0);

    // The tail's table knows the same names; an unknown name at the head...
    int32_t status = -1;
    // Neither table has GPQQQ. A name that nobody in the chain takes is not an error: the result
    // is 1 and the status OK.
    EXPECT_EQ(feed(head, sentence("GPQQQ,x"), &status), 1);
    EXPECT_EQ(status, PARSE_STATUS_OK);
    // ... and a name only the tail would take goes down the chain.
    Test_Parser only_tail;
    Test_Parser empty_head;
    empty_head.next_sentence_parser = &only_tail;
    EXPECT_EQ(feed(empty_head, sentence("GPNOP,1")), 1);
}

namespace {
// A parser whose rows are names ("GPGGA") and types ("*GGA"), in its order;
// a routed sentence answers 100 + the row's place among all parsers' rows.
class Row_Table_Parser : public NQX_VDD_Sentence_Parser {
public:
    // `first` is the place of this parser's first row among the rows of the whole chain, so
    // answers stay distinct between parsers.
    Row_Table_Parser(std::vector<const char*> rows, int first) : rows_(std::move(rows)), first_(first) {}
    bool add_routes(Sentence_Router& router) override
    {
        for (size_t i = 0; i < rows_.size(); ++i) {
            // The pointer merely carries the row's number through the router to `answer_row`,
            // which turns it back into an integer. It is not an address and must not be
            // dereferenced.
            void* row = reinterpret_cast<void*>(static_cast<intptr_t>(first_ + static_cast<int>(i)));
            if (rows_[i][0] == '*')
                router.add_type(rows_[i] + 1, this, &answer_row, row);
            else
                router.add_name(rows_[i], this, &answer_row, row);
        }
        return true;
    }
    static int answer_row(NQX_VDD_Sentence_Parser*, void* row, char*, Fields, int, int32_t*)
    {
        // The added 100 keeps a routed answer apart from 1, the result when no row takes the name.
        // Without it, row 1 would look like an unknown sentence.
        return 100 + static_cast<int>(reinterpret_cast<intptr_t>(row));
    }
    const std::vector<const char*>& rows() const { return rows_; }

private:
    std::vector<const char*> rows_;
    int first_;
};

// What walking the chain row by row finds: the first row that takes the name
// (a C string: a NUL the line held ends it; a type takes five characters).
int first_taker(const std::vector<const char*>& rows, const std::string& name)
{
    // A type row takes a five-character name whose first two are capitals, the first not 'P'. So
    // "*GGA" takes GNGGA but not PGGGA, G1GGA or gpgga. The size counts characters after a NUL
    // too, so "GPGSV\0AB" is no match for a type.
    bool talker = name.size() == 5 && name[0] != 'P' && name[0] >= 'A' && name[0] <= 'Z' && name[1] >= 'A' &&
                  name[1] <= 'Z';
    for (size_t i = 0; i < rows.size(); ++i) {
        // A type compares the three letters after the talker; `talker` is tested first, so
        // `compare` is not asked to start past the end of a short name. A full name compares as a
        // C string, so "PUBX\0Z" still matches the row PUBX.
        if (rows[i][0] == '*' ? std::strlen(rows[i]) == 4 && talker && name.compare(2, std::string::npos, rows[i] + 1) == 0
                              : std::strcmp(name.c_str(), rows[i]) == 0)
            return 100 + static_cast<int>(i);
    }
    return 1;
}
}  // namespace

// Checks the router against `first_taker`, a plain search in row order. In the second chain GPGSV
// must answer 101, from "*GSV" in the second parser, and not 112 from the exact name in the third.
TEST(Dispatch, RouterFindsWhatWalkingTheChainFinds)
{
    // Chains of one and two parsers, each list a parser's rows in order: the
    // unit's names, the standard profile's types with a name kept in both, a
    // name before and after the type that also takes it, vendors' names of
    // four to seven letters, names the index leaves to the search (short,
    // long, alike in their first five characters) and more keys than it holds.
    std::vector<std::vector<std::vector<const char*>>> chains = {
        {{"GPDRF"}, {"GPGGA", "GPGSA", "GPRMC", "GPSFW", "GPTXT"}, {"GPGSV"}},
        {{"GPDRF"}, {"*GSV", "*GSA", "*GGA", "*RMC", "*VTG", "*GLL", "*GST", "*GNS", "*ZDA", "*TXT", "GPSFW"}, {"GPGSV"}},
        {{"GNGGA"}, {"*GGA", "*RMC"}},
        {{"*GGA", "GNGGA", "PGGGA"}},
        {{"*GGA", "*GSV", "PUBX", "PQGSV", "PQTMVER", "PGRME"}},
        {{"A", "BC", "CDE", "DEFGHIJ", "Z"}},
        {{"GPAAA", "GPAAB", "GPAAC", "GPHLD", "GPNOP", "GPREJ"}},
        {{"GPA", "GPB", "GPC", "GPD", "GPE", "GPF", "GPG", "GPH", "GPI"}},
        {{"GPGGA", "GPLONGNAME"}},
        {{"GPGGA", "GPGGAB"}, {"*GGA"}},
        {{"*AAA", "*AAB", "*AAC", "*AAD", "*AAE", "*AAF", "*AAG", "*AAH", "*AAI", "*AAJ", "*AAK", "*AAL", "*AAM", "*AAN",
          "*AAO", "*AAP"},
         {"GPAAA", "XXAAQ", "XXAAR", "XXAAS", "XXAAT", "XXAAU", "XXAAV", "XXAAW", "XXAAX", "XXAAY", "XXAAZ", "XXABA",
          "XXABB", "XXABC", "XXABD", "XXABE", "XXABF", "XXABG"}},
    };
    std::vector<std::string> names = {"", "G", "GP", "GPG", "GPGG", "GPGGA", "GNGGA", "PGGGA", "P1GGA", "gpgga", "G1GGA",
                                      "GPGGB", "GPGGAX", "GPGGAXY", "GPGGAXYZ", "GPGSV", "BDGSV", "GPGSV\x80", "AXXXX",
                                      "BCXXX", "DEFGH", "DEFGHI", "DEFGHIJ", "DEFGHIJK", "ZZZZZ", "GPA", "GPI", "GPJ",
                                      "GPAAC", "GPNOP", "GPLONGNAME", "GPLONGNAMEX", "GPGGAB", "GPSFW", "GNSFW", "GPDRF",
                                      "XXAAQ", "XXABG", "GPAAP", "GPAAA", "AAAAA", "ZZAAI", "PUBX", "PUBXX",
                                      "PQGSV", "PQGSA", "PQTMVER", "PGRME", "PUB", std::string("PUBX\0", 5),
                                      std::string("PQGSV\0", 6), std::string("PUBX\0Z", 6),
                                      std::string("GPGSV\0AB", 8), std::string("GPGGA\0", 6),
                                      std::string("GPG\0A", 5), std::string("GPDRF\0XYZW", 10)};
    // The fixed seed gives the same 3000 names on each run, so a failure can be repeated. Lengths
    // run from 0 to 8 over eight letters, which produces many near misses of the listed keys.
    std::mt19937 random(11);
    for (int n = 0; n < 3000; ++n) {
        std::string name;
        for (size_t k = 0, length = random() % 9; k < length; ++k)
            name += "ADGNPSVX"[random() % 8];
        names.push_back(name);
    }
    for (const auto& chain : chains) {
        // The chain links parsers by raw pointer. Holding them through `unique_ptr` keeps their
        // addresses fixed while the vector grows.
        std::vector<std::unique_ptr<Row_Table_Parser>> parsers;
        std::vector<const char*> all_rows;
        for (const auto& rows : chain) {
            // The row count is read before this parser's rows are appended, which makes it the
            // place of its first row in `all_rows`.
            parsers.push_back(std::make_unique<Row_Table_Parser>(rows, static_cast<int>(all_rows.size())));
            all_rows.insert(all_rows.end(), rows.begin(), rows.end());
            if (parsers.size() > 1)
                parsers[parsers.size() - 2]->next_sentence_parser = parsers.back().get();
        }
        Sentence_Router router;
        router.refresh(parsers.front().get());
        // Names it cannot probe never cost the others the index.
        if (&chain != &chains.back()) {
            EXPECT_TRUE(router.indexed()) << chain[0][0];
        }
        for (const std::string& name : names) {
            // As in a split line: the name, its NUL, then the checksum digits.
            std::string line = "$" + name + '\0' + "4F\r\n";
            // These are the places that bound field 0: the `$` at 0 and the NUL after the name.
            // For GPGGA they are 0 and 6, which leaves the five characters from 1 to 5.
            const uint16_t ends[] = {0, static_cast<uint16_t>(name.size() + 1)};
            int32_t status = 0;
            EXPECT_EQ(router.route(&line[0], Fields(ends), 1, &status), first_taker(all_rows, name))
                << name << " in a chain of " << chain.size() << " starting " << chain[0][0];
        }
    }
}

// Links and then unlinks a second parser, refreshing the router after each change and before the
// next route. GPRMC goes from untaken (1) to row 1 (101) and back to untaken.
TEST(Dispatch, RouterFollowsTheChainsChanges)
{
    Row_Table_Parser first({"GPGGA"}, 0), second({"GPRMC"}, 1);
    Sentence_Router router;
    router.refresh(&first);
    std::string line = std::string("$GPRMC") + '\0' + "4F\r\n";
    const uint16_t ends[] = {0, 6};
    int32_t status = 0;
    EXPECT_EQ(router.route(&line[0], Fields(ends), 1, &status), 1) << "not linked yet";
    first.next_sentence_parser = &second;
    router.refresh(&first);
    EXPECT_EQ(router.route(&line[0], Fields(ends), 1, &status), 101);
    first.next_sentence_parser = nullptr;
    router.refresh(&first);
    EXPECT_EQ(router.route(&line[0], Fields(ends), 1, &status), 1);
}

TEST(Completion, BitsInAnyOrderPublishOnceAllAreSeen)
{
    Test_Parser parser;
    // Bits 1, 1, 4, 2: only the fourth sentence completes the record.
    feed(parser, sentence("GPAAA,1"));
    feed(parser, sentence("GPAAA,1"));
    feed(parser, sentence("GPAAC,1"));
    // The bits seen so far are 1 | 1 | 4 = 5. The repeated GPAAA adds nothing new, so bit 2 is
    // still lacking.
    EXPECT_EQ(parser.held_count(), 0);
    feed(parser, sentence("GPAAB,1"));
    EXPECT_EQ(parser.held_count(), 1);
    // Completing a record also clears the seen bits, so the next one has to collect its whole set
    // again.
    EXPECT_EQ(parser.seen_bits, 0u);

    Test_Record out{};
    // One record is held at this point, so `take` returns at once; on an empty ring it would block
    // the test.
    parser.take(&out);
    EXPECT_EQ(out.sequence, 1u);
    EXPECT_EQ(out.bits, 7u);

    // A bit-0 sentence never completes; a cleared completion flag keeps its bit out;
    // a rejected sentence adds no bit.
    feed(parser, sentence("GPAAB,1"));
    feed(parser, sentence("GPAAC,1"));
    feed(parser, sentence("GPNOP,1"));
    feed(parser, sentence("GPHLD,1"));
    feed(parser, sentence("GPREJ,1"));
    EXPECT_EQ(parser.held_count(), 0);
    // GPAAB and GPAAC give 2 | 4 = 6. The rows of GPHLD and GPREJ both carry the missing bit 1, so
    // a bit let through from either would have made 7 and published the record.
    EXPECT_EQ(parser.seen_bits, 6u);
    EXPECT_EQ(parser.record_in_assembly()->fields, -1) << "fields written before a rejection stay";
    feed(parser, sentence("GPAAA,1"));
    EXPECT_EQ(parser.held_count(), 1);
}

TEST(SilenceWatch, LimitIsExclusiveAndSurvivesTheWrap)
{
    // The second start lies 60000 ticks before the counter's last value, so t + 120000 wraps round
    // to 59999. The elapsed time must still come out as 120000.
    const uint32_t starts[] = {1000u, 0xFFFFFFFFu - 60000u};
    for (uint32_t t : starts) {
        Test_Parser parser;
        test_support::use_fake_tick(t);
        EXPECT_FALSE(parser.is_time_out()) << "never seen";
        // Before this the parser has seen nothing; after it, just a sentence whose row is not
        // watched. Neither state may time out, however far the tick moves.
        feed(parser, sentence("GPAAB,1"));  // not watched
        test_support::advance_fake_tick(500000);
        EXPECT_FALSE(parser.is_time_out()) << "unwatched sentences never time out";

        test_support::set_fake_tick(t);
        feed(parser, sentence("GPREJ,1"));  // watched, rejected, still counts as seen
        // Exactly 120000 ticks of silence is still allowed; one more is a timeout.
        test_support::set_fake_tick(t + 120000u);
        EXPECT_FALSE(parser.is_time_out()) << "start " << t;
        test_support::set_fake_tick(t + 120001u);
        EXPECT_TRUE(parser.is_time_out()) << "start " << t;
        parser.clear_time_stamps();
        // Clearing returns the parser to the never-seen state, which does not time out, although
        // the tick has not moved.
        EXPECT_FALSE(parser.is_time_out());
    }
    // The fake tick is shared by the whole test program, so it is switched back for the tests that
    // follow.
    test_support::use_real_tick();
}

TEST(SilenceWatch, FollowsTheSentenceChain)
{
    Test_Parser head, tail;
    head.next_sentence_parser = &tail;
    test_support::use_fake_tick(5);
    int32_t status;
    char buffer[64];
    std::string line = sentence("GPAAA,1");
    line.copy(buffer, line.size());
    // The line goes straight to the tail, so the head has seen nothing itself. Its timeout below
    // can come just from asking along the chain, and clearing the head must likewise reach the
    // tail.
    tail.parse(buffer, static_cast<uint32_t>(line.size()), &status);
    test_support::advance_fake_tick(120001);
    EXPECT_TRUE(head.is_time_out());
    head.clear_time_stamps();
    EXPECT_FALSE(tail.is_time_out());
    test_support::use_real_tick();
}

TEST(SilenceWatch, EachParserKeepsItsOwnTimesOverOneTable)
{
    // Two parsers of one constant table: what one has seen is not the other's.
    Test_Parser heard, silent;
    test_support::use_fake_tick(10);
    feed(heard, sentence("GPAAA,1"));
    test_support::advance_fake_tick(120001);
    EXPECT_TRUE(heard.is_time_out());
    EXPECT_FALSE(silent.is_time_out()) << "never saw the sentence";
    // `silent` now has a time of 120011, while `heard` keeps its 10. If times were stored with the
    // shared table, this feed would refresh both.
    feed(silent, sentence("GPAAA,1"));
    EXPECT_FALSE(silent.is_time_out());
    EXPECT_TRUE(heard.is_time_out()) << "the other's sentence refreshes nothing here";
    test_support::use_real_tick();
}

TEST(Ring, OverwritesOldestWhenFull)
{
    Record_Ring<int, 30> ring;
    // The 31st push finds 30 slots in use and replaces the oldest value, 1. The count stays at 30
    // and the first pop gives 2.
    for (int i = 1; i <= 31; ++i)
        ring.push(i);
    EXPECT_EQ(ring.count, 30);
    int out = 0;
    ring.pop(&out);
    EXPECT_EQ(out, 2);
    for (int expected = 3; expected <= 31; ++expected) {
        ring.pop(&out);
        EXPECT_EQ(out, expected);
    }
    EXPECT_EQ(ring.count, 0);

    // With a single slot each push replaces the one before it, so the read index must keep
    // pointing at the newest value.
    Record_Ring<int, 1> one;
    EXPECT_EQ(one.write_index, 0u);
    for (int i = 1; i <= 5; ++i)
        one.push(i);
    EXPECT_EQ(one.count, 1);
    EXPECT_EQ(one.slots[one.read_index], 5);
}

// A second thread waits in `take` until the main thread publishes. `publish` is called directly,
// without parsing, and the record must arrive with the sequence it was given.
TEST(Ring, TakeBlocksUntilPublish)
{
    Test_Parser parser;
    std::atomic<bool> returned{false};
    Test_Record got{};
    std::thread reader([&] {
        parser.take(&got);
        returned = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned.load()) << "take returned with an empty ring";
    Test_Record r{};
    r.sequence = 42;
    parser.publish(r);
    // Joining first makes the reader's write to `got` complete and visible before it is read here.
    reader.join();
    EXPECT_EQ(got.sequence, 42u);
}

TEST(Ring, ReadersShareRecordsWithoutLossOrDuplicates)
{
    Test_Parser parser;
    constexpr uint32_t N = 20000;
    std::atomic<uint32_t> taken{0};
    std::atomic<uint32_t> received{0};
    // Each reader fills its own vector, so they need no lock; the main thread reads them after
    // both joins.
    std::vector<uint32_t> seen_a, seen_b;
    auto reader = [&](std::vector<uint32_t>* seen) {
        Test_Record r{};
        // Each pass claims a ticket before taking. Tickets 0 to N - 1 allow exactly N takes
        // between the two threads, so no reader is left blocked in `take` once the last record is
        // gone.
        while (taken.fetch_add(1) < N) {
            parser.take(&r);
            seen->push_back(r.sequence);
            ++received;
        }
    };
    std::thread a(reader, &seen_a), b(reader, &seen_b);
    // Publish at most 20 ahead of the readers so the ring never overwrites.
    for (uint32_t i = 1; i <= N; ++i) {
        // Before record i goes out, i - 1 have been published, so this keeps at most 20 unreceived
        // in a ring of 30. `received` is raised after the take, so it can lag but not run ahead of
        // the readers.
        while (i > received.load() + 20)
            std::this_thread::yield();
        Test_Record r{};
        r.sequence = i;
        parser.publish(r);
    }
    a.join();
    b.join();
    std::vector<uint32_t> all = seen_a;
    all.insert(all.end(), seen_b.begin(), seen_b.end());
    // After sorting, the sequences must be exactly 1 to N. A lost record would leave a gap and a
    // duplicate would repeat a number.
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), N);
    for (uint32_t i = 0; i < N; ++i)
        ASSERT_EQ(all[i], i + 1);
    // Each reader sees its records in publish order.
    EXPECT_TRUE(std::is_sorted(seen_a.begin(), seen_a.end()));
    EXPECT_TRUE(std::is_sorted(seen_b.begin(), seen_b.end()));
}

TEST(Performance, PerLinePathAllocatesNothing)
{
    Test_Parser parser;
    // Copying field texts into strings would allocate in the handler itself and hide what the
    // parser does.
    parser.record_fields = false;
    // The lines cover accepted, rejected, unknown, wrong-checksum and non-sentence input. They are
    // built before counting starts, so their own allocations are left out.
    std::vector<std::string> lines = {sentence("GPAAA,1,2,3"), sentence("GPAAB,,,"), sentence("GPAAC,1"),
                                      sentence("GPREJ,9"), sentence("GPZZZ,1"), "$GPAAA,1*FF", "junk"};
    char buffer[128];
    test_support::start_counting_allocations();
    for (int round = 0; round < 2000; ++round) {
        for (const std::string& line : lines) {
            // Parsing writes into the buffer, so each line is copied in afresh and the originals
            // stay intact for the next round.
            line.copy(buffer, line.size());
            int32_t status;
            parser.parse(buffer, static_cast<uint32_t>(line.size()), &status);
        }
        Test_Record r;
        // The first three lines bring bits 1, 2 and 4, so each round completes one record. That is
        // what lets this `take` return; dropping one of those lines would make it block.
        parser.take(&r);
    }
    EXPECT_EQ(test_support::stop_counting_allocations(), 0);
}


TEST(Framing, SixteenByteSplitMatchesTheBytewiseSplitOnRealAndRandomLines)
{
    std::vector<std::string> lines = test_support::read_lines(NQX_TEST_DATA_DIR "/se4100l-gp320fw_gp-coldboot-corrupt.nmea");
    for (const std::string& l : test_support::read_lines(NQX_TEST_DATA_DIR "/telit-he910_gp-static-1hz.nmea"))
        lines.push_back(l);
    std::mt19937 random(7);
    // Commas and stars are repeated to make them frequent, 8 of the 27 characters. The last two
    // bytes have the high bit set, which is negative where `char` is signed.
    const std::string alphabet = ",,,,****GPSV0123456789$\r\n\x80\xff";
    for (int n = 0; n < 100000; ++n) {
        std::string body;
        // Every eighth body has 8 to 307 characters and the others 8 to 77, so field ends fall at
        // many different places within a sixteen-byte block and across several blocks.
        size_t length = 8 + random() % (n % 8 == 0 ? 300 : 70);
        for (size_t i = 0; i < length; ++i)
            body += alphabet[random() % alphabet.size()];
        // About half the lines get a computed checksum, so that both splits also go through their
        // accepting path; the rest exercise mostly the refusals.
        lines.push_back(random() % 2 ? "$" + body : sentence(body));
    }
    // The sixteen-byte split against the character-by-character one; the
    // framing table above pins the rule itself.
    for (const std::string& line : lines) {
        // `parse` answers such lines with PARSE_STATUS_NOT_SENTENCE, so they are kept away from
        // the direct calls to the splits.
        if (line.size() < 8 || line[0] != '$')
            continue;
        // Each split gets its own copy because it changes the line. Comparing the copies
        // afterwards checks that both wrote the same bytes in the same places, even for refused
        // lines.
        std::vector<char> a(line.begin(), line.end()), b(line.begin(), line.end());
        Field_Ends ends_a{}, ends_b{};
        int32_t status_a = 0, status_b = 0;
        uint32_t length = static_cast<uint32_t>(line.size());
        int count_a = nmea_frame::split(a.data(), length, &ends_a, &status_a);
        int count_b = nmea_frame::split_bytewise(b.data(), length, &ends_b, &status_b);
        ASSERT_EQ(count_a, count_b) << line;
        ASSERT_EQ(status_a, status_b) << line;
        ASSERT_EQ(a, b) << line;
        for (int i = 0; i < count_a; ++i) {
            ASSERT_EQ(ends_a.fields()[i].offset, ends_b.fields()[i].offset) << line;
            ASSERT_EQ(ends_a.fields()[i].length, ends_b.fields()[i].length) << line;
        }
    }
}
