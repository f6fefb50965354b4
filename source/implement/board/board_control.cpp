#include "board_control.h"

#include "nqx.h"

bool send_board_control(uint32_t code)
{
    int handle = NQX_OS::device_open(BOARD_DEVICE_NAME);
    if (handle == -1)
        return false;
    uint32_t returned = 0;
    bool accepted = NQX_OS::device_control(handle, code, nullptr, 0, nullptr, 0, &returned) == 1;
    NQX_OS::device_close(handle);
    return accepted;
}
