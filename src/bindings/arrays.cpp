// The arrays record, play and monitor: their names, the port names they
// hold and how numbers are read from and written to their elements.
#include "bindings_internal.h"

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <string_view>

#include "mixer.h"

// The selected port of the side, as the mixer layer reports it.
int bindings_selected_port(int array)
{
    return array == SIDE_RECORD ? mixer_get_port() : mixer_get_oport();
}

// A port that is selected already is left alone: the device has answered
// that request, and a command naming the current port is only announced.
int bindings_select_port(int array, int code)
{
    if (code == bindings_selected_port(array))
        return 0;
    return array == SIDE_RECORD ? mixer_set_port(code) : mixer_set_oport(code);
}

