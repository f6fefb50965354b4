#include "nqx_vdd_serialport_data_receiver.h"

#include "raw_capture_log.h"
#include "reception_watchdog.h"
#include "sentence_tap.h"
#include "vdd_config.h"
#include "vdd_trace.h"

#include <algorithm>
#include <new>

NQX_VDD_SerialPort_Data_Receiver::NQX_VDD_SerialPort_Data_Receiver()
    : NQX_VDD_Data_Source(SOURCE_KIND_SERIAL_PORT), framer_(vdd_config.RECEIVER_MODE != 1)
{
    switch (vdd_config.RECEIVER_MODE) {
    case 1:
        serial_receiver_ = new (std::nothrow) NQX_Serial_Port_Receiver(nullptr);
        break;
    case 2:
        serial_receiver_ = new (std::nothrow) NQX_Serial_Port_NMEA_Receiver(nullptr);
        break;
    default: {
        auto* periodic = new (std::nothrow) NQX_Serial_Port_Period_NMEA_Receiver(50);
        if (periodic != nullptr && vdd_config.RECEIVER_MODE == 3 && vdd_config.READ_INTERVAL != 0)
            periodic->set_read_interval(static_cast<uint32_t>(vdd_config.READ_INTERVAL));
        if (periodic != nullptr)
            configured_interval_ = periodic->read_interval();
        periodic_ = periodic;
        serial_receiver_ = periodic;
        break;
    }
    }
}

NQX_VDD_SerialPort_Data_Receiver::~NQX_VDD_SerialPort_Data_Receiver()
{
    stop();
    delete serial_receiver_;
}

bool NQX_VDD_SerialPort_Data_Receiver::start()
{
    Annotated_Lock hold(thread_lock_);
    if (serial_receiver_ == nullptr)
        return false;
    if (thread_handle_ != 0)
        return true;  // already receiving: no second thread
    hunt_speed_ = vdd_config.BAUD_RATE == 0;
    int32_t baud = hunt_speed_ ? hunt_.begin(NQX_OS::get_tick()) : vdd_config.BAUD_RATE;
    if (!serial_receiver_->open(SERIAL_PORT_NUMBER, baud, 8, 0, 0)) {
        vdd_trace("Com open failed!\n");
        return false;
    }
    framer_.reset();
    framing_.store(vdd_config.STANDARD_NMEA == 1);
    serial_receiver_->set_com_data_receiver(this);
    pace_periodic_work();
    if (activate(0, 0, 3, &thread_handle_, nullptr, 0, nullptr) == -1) {
        serial_receiver_->close();
        return false;
    }
    if (!start_pps())
        vdd_trace("PPS cannot be read\n");
    return true;
}

bool NQX_VDD_SerialPort_Data_Receiver::start_pps()
{
    void* port = *serial_receiver_;
    return pps_.start(static_cast<NQX_Port_Handle*>(port), &on_pps_edge, this);
}

void NQX_VDD_SerialPort_Data_Receiver::on_pps_edge(void* self, const NQX_OS::Time_Stamp& edge)
{
    if (NQX_VDD_Data_Parser* head = static_cast<NQX_VDD_SerialPort_Data_Receiver*>(self)->sink.load())
        head->pps_edge(edge);
}

bool NQX_VDD_SerialPort_Data_Receiver::set_pps_source(const char* source)
{
    Annotated_Lock hold(thread_lock_);
    if (!pps_.choose(source))
        return false;
    return thread_handle_ == 0 || start_pps();
}

int NQX_VDD_SerialPort_Data_Receiver::thread_main()
{
    NQX_OS::name_thread("nqx-port");
    serial_receiver_->start_receive_data();
    return 0;
}

int32_t NQX_VDD_SerialPort_Data_Receiver::stop()
{
    Annotated_Lock hold(thread_lock_);
    if (thread_handle_ == 0)
        return 0;
    pps_.stop();
    serial_receiver_->stop_receive_data();
    NQX_OS::thr_join(thread_handle_, nullptr);
    thread_handle_ = 0;
    serial_receiver_->close();
    return 0;
}

bool NQX_VDD_SerialPort_Data_Receiver::is_open()
{
    return serial_receiver_ != nullptr && serial_receiver_->is_open();
}

void NQX_VDD_SerialPort_Data_Receiver::send_command(char c)
{
    write_to_port(this, reinterpret_cast<const uint8_t*>(&c), 1);
}

bool NQX_VDD_SerialPort_Data_Receiver::write_to_port(void* self, const uint8_t* bytes, uint32_t size)
{
    auto* receiver = static_cast<NQX_VDD_SerialPort_Data_Receiver*>(self);
    if (receiver->serial_receiver_ == nullptr)
        return false;
    void* port = *receiver->serial_receiver_;
    if (port == nullptr)
        return false;
    // One write under the port's own lock: commands and frames never
    // interleave. A frame begun is worth finishing (a slow port, a busy
    // receiver): half of one would reach the receiver as a broken frame.
    NQX_Serial_Port_Sender sender(COM_STREAM_TEXT, ',');
    sender.attach(port);
    bool written = sender.write(bytes, size, size > 1 ? FRAME_WRITE_PATIENCE_MS : 200);
    sender.detach();
    return written;
}

bool NQX_VDD_SerialPort_Data_Receiver::send_corrections(const uint8_t* data, size_t size)
{
    if (!is_running())
        return false;
    corrections_.send(data, size, &write_to_port, this);
    return true;
}

bool NQX_VDD_SerialPort_Data_Receiver::send_to_receiver(const uint8_t* data, size_t size)
{
    return is_running() && write_to_port(this, data, static_cast<uint32_t>(size));
}

bool NQX_VDD_SerialPort_Data_Receiver::correction_state(NQX_VDD_Correction_State* out)
{
    *out = corrections_.state(NQX_OS::get_tick());
    return true;
}

int32_t NQX_VDD_SerialPort_Data_Receiver::line_speed()
{
    return serial_receiver_ != nullptr && serial_receiver_->is_open() ? serial_receiver_->speed() : 0;
}

void NQX_VDD_SerialPort_Data_Receiver::pace_periodic_work()
{
    if (periodic_ == nullptr || vdd_config.STANDARD_NMEA != 1)
        return;
    bool hunting = hunt_speed_ && hunt_.hunting();
    uint32_t wanted = hunting ? configured_interval_ : std::max(configured_interval_, SETTLED_READ_INTERVAL_MS);
    if (periodic_->read_interval() != wanted)
        periodic_->set_read_interval(wanted);
}

void NQX_VDD_SerialPort_Data_Receiver::switch_speed(int32_t baud)
{
    if (baud != 0 && !serial_receiver_->set_speed(baud))
        vdd_trace("serial speed %d cannot be set\n", static_cast<int>(baud));
}

void NQX_VDD_SerialPort_Data_Receiver::on_port_event(int event)
{
    if (event == NQX_PORT_LOST)
        framer_.reset();
    // Another receiver may have been plugged in: its speed is found afresh.
    if (event == NQX_PORT_BACK && hunt_speed_)
        switch_speed(hunt_.begin(NQX_OS::get_tick()));
    pace_periodic_work();
}

int NQX_VDD_SerialPort_Data_Receiver::on_receive_data(char* line, uint32_t length)
{
    return take_line(line, length, serial_receiver_->line_arrival());
}

bool NQX_VDD_SerialPort_Data_Receiver::on_receive_bytes(const char* data, uint32_t size,
                                                        const NQX_OS::Time_Stamp& arrival)
{
    if (!framing_.load(std::memory_order_relaxed))
        return false;
    framer_.feed(data, size, arrival, *this);
    return true;
}

void NQX_VDD_SerialPort_Data_Receiver::on_line(char* line, uint32_t length, const NQX_OS::Time_Stamp& arrival)
{
    take_line(line, length, arrival);
}

void NQX_VDD_SerialPort_Data_Receiver::on_frame(int kind, const uint8_t* frame, uint32_t length,
                                                const NQX_OS::Time_Stamp&)
{
    NQX_VDD_Data_Parser* head = sink;
    if (head == nullptr)
        return;
    raw_capture_log().append_frame(frame, length);
    if (Sentence_Tap* tap = existing_sentence_tap())
        tap->take_frame(kind, frame, length);
    line_counts.count_frame(kind, frame);
    if (!head->frame_arrived(kind, frame, length))
        line_counts.count_refused_frame();
    // A whole frame is as sure a sign of the right speed as a sentence.
    if (hunt_speed_) {
        switch_speed(hunt_.on_line(true, NQX_OS::get_tick()));
        pace_periodic_work();
    }
    reception_watchdog().on_good_sentence();
}

int NQX_VDD_SerialPort_Data_Receiver::take_line(char* line, uint32_t length, const NQX_OS::Time_Stamp& arrival)
{
    NQX_VDD_Data_Parser* head = sink;
    if (head == nullptr)
        return 0;
    // Captured before parsing, which splits the line in place.
    raw_capture_log().append_line(line);
    if (Sentence_Tap* tap = existing_sentence_tap())
        tap->take(line, length);
    bool framed = length >= 8 && line[0] == '$';
    head->line_arrived(arrival);
    int32_t status = PARSE_STATUS_OK;
    int parsed = head->parse(line, length, &status);
    count_line(line, length, parsed, status);
    if (hunt_speed_) {
        switch_speed(hunt_.on_line(framed && !is_broken_line(status), NQX_OS::get_tick()));
        pace_periodic_work();
    }
    if (parsed == 1) {
        reception_watchdog().on_good_sentence();
        return 0;
    }
    if (!is_broken_line(status))
        return 1;
    reception_watchdog().on_bad_sentence(head);
    return 2;
}

void NQX_VDD_SerialPort_Data_Receiver::on_receive_period(void*)
{
    if (hunt_speed_) {
        switch_speed(hunt_.on_time(NQX_OS::get_tick()));
        pace_periodic_work();
    }
    reception_watchdog().check_silence(sink);
    reception_watchdog().request_firmware_version(this);
}

bool NQX_VDD_SerialPort_Data_Receiver::is_running()
{
    Annotated_Lock hold(thread_lock_);
    return thread_handle_ != 0;
}
