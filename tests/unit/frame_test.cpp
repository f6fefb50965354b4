// Framing, checksum, split, dispatch, completion, silence watch and the ring.
#include "nqx_vdd_nmea_parser.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using test_support::feed;
using test_support::sentence;
using namespace std::chrono_literals;

namespace {

struct Test_Record {
    uint32_t sequence;
    uint32_t bits;
    int32_t fields;
    char first_field[12];
};

class Test_Parser;
using Test_Base = NQX_VDD_NMEA_Parser<Test_Record, 30>;

class Test_Parser : public Test_Base {
public:
    Test_Parser();
    ~Test_Parser() override = default;

    int handle_bit(char* line, const Field_Span* spans, int field_count, bool*)
    {
        ++handled;
        last_fields.clear();
        for (int i = 0; i < field_count && record_fields; ++i)
            last_fields.emplace_back(line + spans[i].offset, static_cast<size_t>(spans[i].length));
        current_record.fields = field_count;
        current_record.bits |= 1u << (line[spans[0].offset + 4] - 'A');
        return 1;
    }
    int handle_reject(char*, const Field_Span*, int, bool*)
    {
        ++handled;
        current_record.fields = -1;  // written before the rejection, stays
        return 0;
    }
    int handle_hold(char*, const Field_Span*, int, bool* complete)
    {
        ++handled;
        *complete = false;
        return 1;
    }
    static void number(NQX_VDD_NMEA_Parser* parser, Test_Record* record)
    {
        record->sequence = ++static_cast<Test_Parser*>(parser)->completed;
    }

    int handled = 0;
    bool record_fields = true;
    uint32_t completed = 0;
    std::vector<std::string> last_fields;
    using Test_Base::seen_bits;
    static const Sentence_Entry table[];
};

const Sentence_Entry Test_Parser::table[] = {
    {"GPAAA", bind_handler<Test_Parser, &Test_Parser::handle_bit>, 1, true},
    {"GPAAB", bind_handler<Test_Parser, &Test_Parser::handle_bit>, 2, false},
    {"GPAAC", bind_handler<Test_Parser, &Test_Parser::handle_bit>, 4, true},
    {"GPHLD", bind_handler<Test_Parser, &Test_Parser::handle_hold>, 1, false},
    {"GPNOP", bind_handler<Test_Parser, &Test_Parser::handle_bit>, 0, false},
    {"GPREJ", bind_handler<Test_Parser, &Test_Parser::handle_reject>, 1, true},
};

Test_Parser::Test_Parser() : Test_Base(table, 6, 7, number)
{
    clear_time_stamps();
}

std::string with_commas(int commas)
{
    std::string body = "GPAAA";
    for (int i = 0; i < commas; ++i)
        body += ",";
    return body;
}

}  // namespace

struct Frame_Case {
    const char* what;
    std::string line;
    int result;
    int32_t status;
    int handled;
};

TEST(Framing, TableOfLines)
{
    std::string good = sentence("GPAAA,1,2");
    const std::string upper_case = "$GPTXT,01,01,02,ANTSTATUS=OK*3B";
    const std::string lower_case = "$GPTXT,01,01,02,ANTSTATUS=OK*3b";
    std::string bad_sum = good;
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
    EXPECT_EQ(parser.parse(buffer, static_cast<uint32_t>(line.size() - 1), &status), 0);
    EXPECT_EQ(status, PARSE_STATUS_BAD_FRAME);
    EXPECT_EQ(parser.handled, 0);
}

TEST(Dispatch, ChainPassesUnknownNamesToTheNextParser)
{
    Test_Parser head, tail;
    head.next_sentence_parser = &tail;
    EXPECT_EQ(feed(head, sentence("GPAAA,x")), 1);
    EXPECT_EQ(head.handled, 1);
    EXPECT_EQ(tail.handled, 0);

    // The tail's table knows the same names; an unknown name at the head...
    int32_t status = -1;
    EXPECT_EQ(feed(head, sentence("GPQQQ,x"), &status), 1);
    EXPECT_EQ(status, PARSE_STATUS_OK);
    // ... and a name only the tail would take goes down the chain.
    Test_Parser only_tail;
    Test_Parser empty_head;
    empty_head.next_sentence_parser = &only_tail;
    EXPECT_EQ(feed(empty_head, sentence("GPNOP,1")), 1);
}

TEST(Dispatch, NameIndexFindsWhatTheSearchFinds)
{
    // Tables the index takes and tables it refuses (too many entries, a long
    // name, two names alike in their shortest length), each sorted by name.
    std::vector<std::vector<const char*>> tables = {
        {"GPGSV"},
        {"GPDRF"},
        {"GPGGA", "GPGSA", "GPRMC", "GPSFW", "GPTXT"},
        {"A", "BC", "CDE", "DEFGHIJ", "Z"},
        {"GPAAA", "GPAAB", "GPAAC", "GPHLD", "GPNOP", "GPREJ"},
        {"GPA", "GPB", "GPC", "GPD", "GPE", "GPF", "GPG", "GPH", "GPI"},
        {"GPGGA", "GPLONGNAME"},
        {"GPGGA", "GPGGAB"},
    };
    std::vector<std::string> names = {"", "G", "GP", "GPG", "GPGG", "GPGGA", "GPGGB", "GPGGAX", "GPGGAXY",
                                      "GPGGAXYZ", "GPGSV", "gpgsv", "GPGSV\x80", "AXXXX", "BCXXX", "DEFGH", "DEFGHI", "DEFGHIJ",
                                      "DEFGHIJK", "ZZZZZ", "GPA",
                                      "GPI", "GPJ", "GPAAC", "GPNOP", "GPLONGNAME", "GPLONGNAMEX", "GPGGAB"};
    std::mt19937 random(11);
    for (int n = 0; n < 2000; ++n) {
        std::string name;
        for (size_t k = 0, length = random() % 9; k < length; ++k)
            name += "ADGPSVX"[random() % 7];
        names.push_back(name);
    }
    int indexed_tables = 0;
    for (const std::vector<const char*>& names_of_table : tables) {
        std::vector<Sentence_Entry> table;
        for (const char* name : names_of_table)
            table.push_back({name, nullptr, 0, false});
        nmea_frame::Name_Index index;
        if (!index.build(table.data(), static_cast<int>(table.size())))
            continue;
        ++indexed_tables;
        for (const std::string& name : names) {
            if (name.size() < static_cast<size_t>(nmea_frame::Name_Index::MIN_PROBED_LENGTH))
                continue;
            // As in a split line: the name, its NUL, then the checksum digits.
            std::string line = name + '\0' + "4F\r\n";
            const Sentence_Entry* expected = nmea_frame::find(table.data(), static_cast<int>(table.size()), line.c_str());
            int found = index.lookup(line.c_str());
            EXPECT_EQ(found < 0 ? nullptr : &table[static_cast<size_t>(found)], expected) << name;
        }
    }
    EXPECT_EQ(indexed_tables, 5);
}

TEST(Completion, BitsInAnyOrderPublishOnceAllAreSeen)
{
    Test_Parser parser;
    // Bits 1, 1, 4, 2: only the fourth sentence completes the record.
    feed(parser, sentence("GPAAA,1"));
    feed(parser, sentence("GPAAA,1"));
    feed(parser, sentence("GPAAC,1"));
    EXPECT_EQ(parser.held_count(), 0);
    feed(parser, sentence("GPAAB,1"));
    EXPECT_EQ(parser.held_count(), 1);
    EXPECT_EQ(parser.seen_bits, 0u);

    Test_Record out{};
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
    EXPECT_EQ(parser.seen_bits, 6u);
    EXPECT_EQ(parser.record_in_assembly()->fields, -1) << "fields written before a rejection stay";
    feed(parser, sentence("GPAAA,1"));
    EXPECT_EQ(parser.held_count(), 1);
}

TEST(SilenceWatch, LimitIsExclusiveAndSurvivesTheWrap)
{
    const uint32_t starts[] = {1000u, 0xFFFFFFFFu - 60000u};
    for (uint32_t t : starts) {
        Test_Parser parser;
        test_support::use_fake_tick(t);
        EXPECT_FALSE(parser.is_time_out()) << "never seen";
        feed(parser, sentence("GPAAB,1"));  // not watched
        test_support::advance_fake_tick(500000);
        EXPECT_FALSE(parser.is_time_out()) << "unwatched sentences never time out";

        test_support::set_fake_tick(t);
        feed(parser, sentence("GPREJ,1"));  // watched, rejected, still counts as seen
        test_support::set_fake_tick(t + 120000u);
        EXPECT_FALSE(parser.is_time_out()) << "start " << t;
        test_support::set_fake_tick(t + 120001u);
        EXPECT_TRUE(parser.is_time_out()) << "start " << t;
        parser.clear_time_stamps();
        EXPECT_FALSE(parser.is_time_out());
    }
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
    feed(silent, sentence("GPAAA,1"));
    EXPECT_FALSE(silent.is_time_out());
    EXPECT_TRUE(heard.is_time_out()) << "the other's sentence refreshes nothing here";
    test_support::use_real_tick();
}

TEST(Ring, OverwritesOldestWhenFull)
{
    Record_Ring<int, 30> ring;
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

    Record_Ring<int, 1> one;
    EXPECT_EQ(one.write_index, 0u);
    for (int i = 1; i <= 5; ++i)
        one.push(i);
    EXPECT_EQ(one.count, 1);
    EXPECT_EQ(one.slots[one.read_index], 5);
}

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
    reader.join();
    EXPECT_EQ(got.sequence, 42u);
}

TEST(Ring, ReadersShareRecordsWithoutLossOrDuplicates)
{
    Test_Parser parser;
    constexpr uint32_t N = 20000;
    std::atomic<uint32_t> taken{0};
    std::atomic<uint32_t> received{0};
    std::vector<uint32_t> seen_a, seen_b;
    auto reader = [&](std::vector<uint32_t>* seen) {
        Test_Record r{};
        while (taken.fetch_add(1) < N) {
            parser.take(&r);
            seen->push_back(r.sequence);
            ++received;
        }
    };
    std::thread a(reader, &seen_a), b(reader, &seen_b);
    // Publish at most 20 ahead of the readers so the ring never overwrites.
    for (uint32_t i = 1; i <= N; ++i) {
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
    parser.record_fields = false;
    std::vector<std::string> lines = {sentence("GPAAA,1,2,3"), sentence("GPAAB,,,"), sentence("GPAAC,1"),
                                      sentence("GPREJ,9"), sentence("GPZZZ,1"), "$GPAAA,1*FF", "junk"};
    char buffer[128];
    test_support::start_counting_allocations();
    for (int round = 0; round < 2000; ++round) {
        for (const std::string& line : lines) {
            line.copy(buffer, line.size());
            int32_t status;
            parser.parse(buffer, static_cast<uint32_t>(line.size()), &status);
        }
        Test_Record r;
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
    const std::string alphabet = ",,,,****GPSV0123456789$\r\n\x80\xff";
    for (int n = 0; n < 100000; ++n) {
        std::string body;
        size_t length = 8 + random() % 70;
        for (size_t i = 0; i < length; ++i)
            body += alphabet[random() % alphabet.size()];
        lines.push_back(random() % 2 ? "$" + body : sentence(body));
    }
    // The sixteen-byte split against the character-by-character one; the
    // framing table above pins the rule itself.
    for (const std::string& line : lines) {
        if (line.size() < 8 || line[0] != '$')
            continue;
        std::vector<char> a(line.begin(), line.end()), b(line.begin(), line.end());
        Field_Span spans_a[FIELD_SPAN_CAPACITY] = {}, spans_b[FIELD_SPAN_CAPACITY] = {};
        int32_t status_a = 0, status_b = 0;
        uint32_t length = static_cast<uint32_t>(line.size());
        int count_a = nmea_frame::split(a.data(), length, spans_a, &status_a);
        int count_b = nmea_frame::split_bytewise(b.data(), length, spans_b, &status_b);
        ASSERT_EQ(count_a, count_b) << line;
        ASSERT_EQ(status_a, status_b) << line;
        ASSERT_EQ(a, b) << line;
        for (int i = 0; i < count_a; ++i) {
            ASSERT_EQ(spans_a[i].offset, spans_b[i].offset) << line;
            ASSERT_EQ(spans_a[i].length, spans_b[i].length) << line;
        }
    }
}
