// One epoch of real sentences (u-blox 5, gpsd's test log) and a sensor line.
#ifndef FUZZ_TEST_SENTENCES_H
#define FUZZ_TEST_SENTENCES_H

namespace fuzz_sentences {
constexpr const char* ONE_EPOCH[] = {
    "$GPDRF,100,1,2,3,4*5E",
    "$GPRMC,083723.00,A,5155.55442,N,00434.65873,E,0.211,,210810,,,A*7F",
    "$GPGGA,083723.00,5155.55442,N,00434.65873,E,1,06,2.51,-4.0,M,46.0,M,,*70",
    "$GPGSA,A,3,27,15,09,28,18,08,,,,,,,3.33,2.51,2.20*04",
    "$GPGSV,1,1,02,05,04,187,,08,11,078,29*78",
};
}

#endif
