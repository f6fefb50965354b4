// NQX_SMI serial-port library: the port, raw / sentence / periodic sentence
// receivers, the sender, the client callback interface and the singleton lock.
//
// Port n is the device named by NQX_SMI_COM<n>, /dev/ttyS<n-1> when unset,
// opened in termios raw mode, 8 data bits, no parity, 1 stop bit.
//
// What the receivers deliver, one call of on_receive_data at a time, on the
// thread that runs start_receive_data:
//  - every receiver assembles bytes into lines at LF and delivers each line
//    without its line end (a CR before the LF is dropped too), NUL-terminated,
//    with its length; NUL bytes inside a line are delivered as they came;
//  - a run of more than NQX_SMI_MAX_LINE bytes without LF is delivered in
//    pieces of NQX_SMI_MAX_LINE bytes, never held or overflowed;
//  - the raw receiver delivers every line whole, whatever it holds;
//  - the sentence receivers drop what precedes the first '$' of a line (binary
//    output of a module mixed into the stream) and deliver the rest; a line
//    without '$' is delivered whole;
//  - the periodic sentence receiver also calls on_receive_period every read
//    interval, whether or not data arrives, and never at the same time as
//    on_receive_data.
// Each line carries the moment its first byte was read (line_arrival, valid
// during on_receive_data): the receiver sleeps in poll until data comes, so
// the stamp follows the byte's arrival by the wake-up alone.
// A port that vanishes (hang-up, unplugged adapter, removed device node) is
// closed and opened again every NQX_SMI_REOPEN_MS while the receiver keeps
// running; the client hears of both through on_port_event.
#ifndef NQX_SMI_H
#define NQX_SMI_H

#include "nqx.h"

#include <atomic>
#include <cstdint>
#include <mutex>

// The process-wide lock under which shared instances are created.
class NQX_Singleton_Lock {
public:
    static NQX_Thread_Mutex* get_lock();
};

constexpr uint32_t NQX_SMI_MAX_LINE = 1024;
constexpr uint32_t NQX_SMI_REOPEN_MS = 200;

enum Com_Data_Stream_Mode { COM_STREAM_RAW = 1, COM_STREAM_TEXT = 2 };

enum NQX_Port_Event { NQX_PORT_LOST = 1, NQX_PORT_BACK = 2 };

// The callbacks a receiver makes into its client.
class NQX_IClient_Serial_Port_Receiver {
public:
    // The port was lost or came back (an NQX_Port_Event).
    virtual void on_port_event(int event);
    virtual ~NQX_IClient_Serial_Port_Receiver();
    virtual void on_receive_period(void* argument);
    // One line, writable, NUL-terminated; length excludes the NUL.
    virtual int on_receive_data(char* data, uint32_t length);
    // The bytes of one read, read at arrival, before lines are made of them:
    // a client that frames them itself returns true and is given no lines.
    virtual bool on_receive_bytes(const char* data, uint32_t size, const NQX_OS::Time_Stamp& arrival);
};

// The shared state behind a port handle: senders attached to a port write
// through it, so a write never lands on a descriptor the port closed. The
// descriptor changes only under the lock, which a sender holds across its
// write; the receiving thread reads it without the lock, so that it never
// waits behind a sender waiting for room on the line.
struct NQX_Port_Handle {
    NQX_Thread_Mutex lock;
    std::atomic<int> fd{-1};
};

class NQX_Serial_Port_Base {
public:
    NQX_Serial_Port_Base();
    virtual ~NQX_Serial_Port_Base();
    NQX_Serial_Port_Base(const NQX_Serial_Port_Base&) = delete;
    NQX_Serial_Port_Base& operator=(const NQX_Serial_Port_Base&) = delete;

    // Opens port number port at baud with data_bits; parity and stop_bits 0 mean
    // none and one. True when open.
    bool open(int port, int baud, int data_bits, int parity, int stop_bits);
    void close();
    bool is_open() const;
    // Changes the speed of the open port (and of its reopening); false when the
    // speed is not one the port takes, or the port is not open.
    bool set_speed(int baud);
    // The speed asked for at open or by set_speed.
    int speed() const { return baud_.load(); }
    // The port's handle, for attach; null when this object has none.
    operator void*();
    // Uses another port's handle without owning it; detach lets go without closing.
    void attach(void* handle);
    void detach();

    virtual void set_com_data_receiver(NQX_IClient_Serial_Port_Receiver* client);
    // Reads and delivers until stop_receive_data or close; the result is true
    // when it ended by request.
    virtual bool start_receive_data();
    virtual void stop_receive_data();

protected:
    NQX_Port_Handle* active_handle();
    // Closes and opens the port again from its remembered settings.
    bool reopen();

    NQX_Port_Handle own_handle_;
    NQX_Port_Handle* attached_ = nullptr;
    char path_[256] = {};
    std::atomic<int> baud_{0};
    int data_bits_ = 8;
    int wake_pipe_[2] = {-1, -1};
    std::atomic<bool> stop_requested_{false};
    std::atomic<bool> open_{false};
    std::atomic<NQX_IClient_Serial_Port_Receiver*> client_{nullptr};
};

// Delivers every line whole.
class NQX_Serial_Port_Receiver : public NQX_Serial_Port_Base {
public:
    explicit NQX_Serial_Port_Receiver(NQX_IClient_Serial_Port_Receiver* client = nullptr);
    bool start_receive_data() override;
    // When the line being delivered began to arrive; on the receiving thread,
    // inside on_receive_data.
    const NQX_OS::Time_Stamp& line_arrival() const { return line_arrival_; }

protected:
    // Milliseconds until the next periodic call; 0 for none.
    virtual uint32_t period_ms() const { return 0; }
    virtual bool sentences_only() const { return false; }
    // Assembles lines from the bytes of one read and delivers each complete
    // one; the rest waits for the next read.
    void take_bytes(const char* data, size_t size);

private:
    void deliver(char* line, uint32_t length);
    void flush_line();

    char line_[NQX_SMI_MAX_LINE + 1];
    uint32_t line_length_ = 0;
    NQX_OS::Time_Stamp read_arrival_;  // when the bytes in hand were read
    // When the line in assembly (or being delivered) began: a line's is set
    // when its first byte is taken, after the one before was delivered.
    NQX_OS::Time_Stamp line_arrival_;
};

// Delivers each line from its first '$'.
class NQX_Serial_Port_NMEA_Receiver : public NQX_Serial_Port_Receiver {
public:
    explicit NQX_Serial_Port_NMEA_Receiver(NQX_IClient_Serial_Port_Receiver* client = nullptr);

protected:
    bool sentences_only() const override { return true; }
};

// A sentence receiver that also calls on_receive_period every read interval.
class NQX_Serial_Port_Period_NMEA_Receiver : public NQX_Serial_Port_NMEA_Receiver {
public:
    explicit NQX_Serial_Port_Period_NMEA_Receiver(uint32_t read_interval_ms = 50);
    void set_read_interval(uint32_t read_interval_ms);
    uint32_t read_interval() const { return interval_ms_.load(); }

protected:
    uint32_t period_ms() const override { return interval_ms_.load(); }

private:
    std::atomic<uint32_t> interval_ms_;
};

// Writes bytes to the port it is attached to.
class NQX_Serial_Port_Sender : public NQX_Serial_Port_Base {
public:
    NQX_Serial_Port_Sender(int stream_mode = COM_STREAM_TEXT, char separator = ',');
    // True when all size bytes were written.
    // patience_ms: how long a port that takes nothing is waited for.
    bool write(const void* data, uint32_t size, uint32_t patience_ms = 200);

private:
    int stream_mode_;
    char separator_;
};

#endif
