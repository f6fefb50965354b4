// The data source that reads the GPS module on serial port 1 at the speed the
// settings give (19200 baud for the unit), or at the speed it finds.
#ifndef NQX_VDD_SERIALPORT_DATA_RECEIVER_H
#define NQX_VDD_SERIALPORT_DATA_RECEIVER_H

#include "nqx.h"
#include "nqx_smi.h"
#include "baud_hunt.h"
#include "nqx_vdd_data_source.h"
#include "correction_forwarder.h"
#include "pps_reader.h"
#include "stream_framer.h"

#include <mutex>

constexpr int SERIAL_PORT_NUMBER = 1;
// The standard profile's periodic work once the speed is known: the reception
// watchdog's silence check needs no more (a watched sentence times out after
// two minutes' silence, told within a minute of it), and a silent line wakes
// the port's thread once a minute only.
constexpr uint32_t SETTLED_READ_INTERVAL_MS = 60000;

// How long a correction frame's write waits for a port that takes nothing.
constexpr uint32_t FRAME_WRITE_PATIENCE_MS = 2000;

class NQX_VDD_SerialPort_Data_Receiver : public NQX_IClient_Serial_Port_Receiver,
                                         public NQX_Active_Object_Base,
                                         public NQX_VDD_Data_Source,
                                         private Stream_Framer::Sink {
public:
    // The library receiver follows RECEIVER_MODE and READ_INTERVAL as they are now.
    NQX_VDD_SerialPort_Data_Receiver();
    ~NQX_VDD_SerialPort_Data_Receiver() override;

    // Client callbacks, on the receiving thread, one at a time.
    void on_port_event(int event) override;
    void on_receive_period(void* argument) override;
    int on_receive_data(char* line, uint32_t length) override;
    // The standard profile frames the bytes itself: binary frames between lines.
    bool on_receive_bytes(const char* data, uint32_t size, const NQX_OS::Time_Stamp& arrival) override;

    int thread_main() override;

    bool start() override;
    // Ends reception: the receiving thread is joined and the port closed.
    int32_t stop() override;
    bool is_open() override;
    bool is_running() override;
    void send_command(char c) override;
    bool send_corrections(const uint8_t* data, size_t size) override;
    bool send_to_receiver(const uint8_t* data, size_t size) override;
    bool correction_state(NQX_VDD_Correction_State* out) override;
    // The speed the port runs at while open (while hunting, the one on trial).
    int32_t line_speed() override;
    // While the port is open the reader starts at once, so that a line the
    // port lacks is refused now.
    bool set_pps_source(const char* source) override;

    NQX_Serial_Port_Receiver* library_receiver() { return serial_receiver_; }

private:
    // A line or a frame, from either the library's lines or the framer.
    int take_line(char* line, uint32_t length, const NQX_OS::Time_Stamp& arrival);
    void on_line(char* line, uint32_t length, const NQX_OS::Time_Stamp& arrival) override;
    void on_frame(int kind, const uint8_t* frame, uint32_t length, const NQX_OS::Time_Stamp& arrival) override;
    void switch_speed(int32_t baud);
    // The standard profile wakes at the configured interval only while it
    // hunts the speed; the unit's always.
    void pace_periodic_work();
    // The receiver when it has periodic work, and its configured interval.
    NQX_Serial_Port_Period_NMEA_Receiver* periodic_ = nullptr;
    uint32_t configured_interval_ = 0;
    bool start_pps() NQX_REQUIRES(thread_lock_);
    static void on_pps_edge(void* self, const NQX_OS::Time_Stamp& edge);

    // BAUD_RATE 0: the speed is found on the line. Set before the receiving
    // thread starts; the hunt itself runs in its callbacks.
    bool hunt_speed_ = false;
    Baud_Hunt hunt_;
    NQX_hthread_t thread_handle_ = 0;
    Annotated_Mutex thread_lock_;
    Pps_Reader pps_ NQX_GUARDED_BY(thread_lock_);
    NQX_Serial_Port_Receiver* serial_receiver_ = nullptr;
    // Set at start, read by the receiving thread.
    std::atomic<bool> framing_{false};
    Stream_Framer framer_;
    Correction_Forwarder corrections_;
    static bool write_to_port(void* self, const uint8_t* bytes, uint32_t size);
};

#endif
