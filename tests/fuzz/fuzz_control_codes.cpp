// The exports that take caller buffers, called with arbitrary codes and sizes.
// Every buffer is allocated at exactly the size given with it (the full size
// when 0, "not given", and a single byte when negative), so that a call that
// moves more than it was allowed is caught by the address sanitizer; a call
// that fails must leave its buffer untouched. Reads never block: work counts
// as stopped, so they hand out what is held or fail at once.
#include "chain.h"
#include "nqx.h"
#include "nqx_vdd.h"
#include "reader_gate.h"
#include "test_sentences.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

NQX_Bitset_Event_Manager* manager()
{
    static NQX_Bitset_Event_Manager m;
    return &m;
}

void on_antenna(int32_t) {}
void on_firmware(const char*) {}
// Reads what it is handed, so that a sanitizer sees a bad pointer.
volatile int64_t epoch_seen;
void on_epoch(void*, const GPS_Full_Fix* fix, const GPS_Sky* sky)
{
    epoch_seen = fix->time_ms + (sky != nullptr ? sky->count : 0);
}

struct Setup {
    NQX_VDD_DRF_Parser* head;
    std::string folder, capture_path;
    Setup()
    {
        head = linked_chain();
        reader_gate().release_readers();
        // In $TMPDIR (scripts/fuzz.sh points it at its own folder, removed
        // at the end whatever way the fuzzer exits), gone again at exit.
        const char* tmp = std::getenv("TMPDIR");
        std::string name = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/nqx-fuzz-XXXXXX";
        if (mkdtemp(name.data()) == nullptr)
            std::abort();
        folder = name;
        capture_path = folder + "/capture.nmea";
    }
    ~Setup()
    {
        std::remove(capture_path.c_str());
        rmdir(folder.c_str());
    }
};

// Every control code, and one past the last (unknown).
constexpr uint32_t CODES = GPS_IOCTL_SEND_TO_RECEIVER + 2;
constexpr size_t FIRMWARE_TEXT_SIZE = 51;
// What op 1 reads, by a byte of the input.
constexpr int32_t READ_TYPES[] = {GPS_READ_FIX_RECORD, GPS_READ_FULL_FIX, GPS_READ_SENTENCE, GPS_READ_TIME_SAMPLE};
// Sources of PPS that need no hardware: none, a line of the (closed) port, no PPS device.
const char* const PPS_SOURCES[] = {nullptr, "ri", "/dev/null"};

size_t needed(uint8_t op, uint32_t code)
{
    switch (op) {
    case 0:
        switch (code) {
        case GPS_IOCTL_GET_ANTENNA_STATUS: return 4;
        case GPS_IOCTL_GET_SATELLITES: return sizeof(GSV_Record);
        case GPS_IOCTL_GET_COUNTERS: return sizeof(NQX_VDD_Counters);
        case GPS_IOCTL_GET_SKY: return sizeof(GPS_Sky);
        case GPS_IOCTL_GET_FULL_COUNTERS: return sizeof(NQX_VDD_Full_Counters);
        case GPS_IOCTL_GET_SENTENCE_COUNTS: return sizeof(NQX_VDD_Sentence_Counts);
        case GPS_IOCTL_GET_TIME_STATE: return sizeof(NQX_VDD_Time_State);
        case GPS_IOCTL_SET_TIME_DELAY: return sizeof(int64_t);
        case GPS_IOCTL_GET_CORRECTION_STATE: return sizeof(NQX_VDD_Correction_State);
        case GPS_IOCTL_SET_TIME_RULES: return sizeof(NQX_VDD_Time_Rules);
        case GPS_IOCTL_GET_TIME_CHECKS: return sizeof(NQX_VDD_Time_Checks);
        case GPS_IOCTL_GET_INTEGRITY: return sizeof(GPS_Integrity);
        case GPS_IOCTL_SET_INTEGRITY_RULES: return sizeof(NQX_VDD_Integrity_Rules);
        case GPS_IOCTL_GET_PLAYING_STATE: return sizeof(NQX_VDD_Playing_State);
        default: return FIRMWARE_TEXT_SIZE;
        }
    case 1:
        switch (READ_TYPES[code % 4]) {
        case GPS_READ_FULL_FIX: return sizeof(GPS_Full_Fix);
        case GPS_READ_SENTENCE: return sizeof(GPS_Sentence);
        case GPS_READ_TIME_SAMPLE: return sizeof(GPS_Time_Sample);
        default: return sizeof(GPS_Fix_Record);
        }
    case 2: return sizeof(Sensor_Record);
    case 3:
    case 4: return sizeof(Key_Event);
    default: return sizeof(Key_Notify_Target);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    // A few records in the rings, so that reads have something to hand out.
    for (const char* line : fuzz_sentences::ONE_EPOCH)
        feed_line(setup.head, line);

    // Operations of four bytes: what, a code, and a signed 16-bit size.
    for (size_t at = 0; at + 4 <= size; at += 4) {
        uint8_t op = data[at] % 6;
        uint32_t code = data[at + 1] % CODES;
        int32_t given = static_cast<int16_t>(data[at + 2] | data[at + 3] << 8);
        size_t real = given > 0 ? static_cast<size_t>(given) : given == 0 ? needed(op, code) : 1;
        std::vector<unsigned char> buffer(real, 0xAA);
        if (op == 4 || op == 5) {
            // Inputs: an event, or a notify target with a real manager.
            Key_Notify_Target target{manager(), data[at + 1], 0x1u << (data[at + 1] % 32)};
            std::memcpy(buffer.data(), &target, real < sizeof target ? real : sizeof target);
        }
        std::vector<unsigned char> before = buffer;
        int32_t result = 0;
        bool writes = true;
        switch (op) {
        case 0: {
            void* input = nullptr;
            if (code == GPS_IOCTL_WRITE_CAPTURE)
                input = setup.capture_path.data();
            else if (code == GPS_IOCTL_ENABLE_CAPTURE)
                input = reinterpret_cast<void*>(static_cast<intptr_t>(data[at + 2] % 3));
            else if (code == GPS_IOCTL_SET_ANTENNA_CALLBACK)
                input = reinterpret_cast<void*>(&on_antenna);
            else if (code == GPS_IOCTL_SET_FIRMWARE_CALLBACK)
                input = reinterpret_cast<void*>(&on_firmware);
            else if (code == GPS_IOCTL_SET_SENTENCE_TAP || code == GPS_IOCTL_SET_REPLAY_WAITS)
                input = reinterpret_cast<void*>(static_cast<intptr_t>(data[at + 2] % 3));
            else if (code == GPS_IOCTL_SET_PPS_SOURCE)
                input = const_cast<char*>(PPS_SOURCES[data[at + 2] % 3]);
            if (code == GPS_IOCTL_SET_EPOCH_LISTENER) {
                // A real listener, one without a call, or none, at the fuzzer's size.
                NQX_VDD_Epoch_Listener listeners[] = {{&on_epoch, nullptr}, {nullptr, nullptr}};
                NQX_VDD_Epoch_Listener* chosen = data[at + 2] % 3 == 2 ? nullptr : &listeners[data[at + 2] % 3];
                result = NQX_VDD_GPS_Ioctl(0, code, chosen, given, nullptr, 0);
                writes = false;
            } else if (code == GPS_IOCTL_SET_TIME_DELAY) {
                // The buffer is the input: a delay of the fuzzer's bytes, or null (learn it).
                result = NQX_VDD_GPS_Ioctl(0, code, data[at + 2] % 4 == 0 ? nullptr : buffer.data(), given, nullptr, 0);
                writes = false;
            } else if (code == GPS_IOCTL_SEND_CORRECTIONS) {
                // The buffer is the input: the fuzzer's bytes as a correction stream.
                result = NQX_VDD_GPS_Ioctl(0, code, buffer.data(), given, nullptr, 0);
                writes = false;
            } else if (code == GPS_IOCTL_SET_INTEGRITY_RULES) {
                // The buffer is the input: rules of the fuzzer's bytes, or null (the defaults).
                result = NQX_VDD_GPS_Ioctl(0, code, data[at + 2] % 4 == 0 ? nullptr : buffer.data(), given, nullptr, 0);
                writes = false;
            } else if (code == GPS_IOCTL_SET_PPS_SOURCE) {
                result = NQX_VDD_GPS_Ioctl(0, code, input, 0, nullptr, 0);
                writes = false;
            } else {
                result = NQX_VDD_GPS_Ioctl(0, code, input, given, buffer.data(), given);
            }
            break;
        }
        case 1:
            result = NQX_VDD_GPS_Read(0, READ_TYPES[code % 4], buffer.data(), given, nullptr);
            break;
        case 2:
            result = NQX_VDD_Sensor_Read(0, 1, buffer.data(), given, nullptr);
            break;
        case 3:
            result = NQX_VDD_Key_Read(0, KEY_READ_EVENT, buffer.data(), given, nullptr);
            break;
        case 4:
            result = NQX_VDD_Key_Write(0, KEY_WRITE_EVENT, buffer.data(), given, nullptr);
            writes = false;
            break;
        case 5:
            result = NQX_VDD_Key_Ioctl(0, KEY_IOCTL_SET_NOTIFY_TARGET, buffer.data(), given, nullptr, 0);
            writes = false;
            break;
        }
        if (result != 0 && result != -1)
            std::abort();
        if ((result == -1 || !writes) && buffer != before)
            std::abort();
        bool uses_buffer = op != 0 || code == GPS_IOCTL_GET_ANTENNA_STATUS || code == GPS_IOCTL_GET_SATELLITES ||
                           code == GPS_IOCTL_GET_COUNTERS || code == GPS_IOCTL_GET_FIRMWARE ||
                           code == GPS_IOCTL_GET_SKY || code == GPS_IOCTL_GET_FULL_COUNTERS ||
                           code == GPS_IOCTL_GET_SENTENCE_COUNTS || code == GPS_IOCTL_GET_TIME_STATE ||
                           code == GPS_IOCTL_GET_CORRECTION_STATE || code == GPS_IOCTL_GET_INTEGRITY ||
                           code == GPS_IOCTL_GET_PLAYING_STATE;
        if (uses_buffer && given < 0 && result != -1)
            std::abort();
    }
    // An epoch for whichever listener the codes left set.
    for (const char* line : fuzz_sentences::ONE_EPOCH)
        feed_line(setup.head, line);
    // Notification and listener off again: the next input starts from the same place.
    Key_Notify_Target off{};
    NQX_VDD_Key_Ioctl(0, KEY_IOCTL_SET_NOTIFY_TARGET, &off, sizeof off, nullptr, 0);
    NQX_VDD_GPS_Ioctl(0, GPS_IOCTL_SET_EPOCH_LISTENER, nullptr, 0, nullptr, 0);
    return 0;
}
