/*
 * Declares a table of libpulse function pointers whose members are generated from one macro list.
 * The list is expanded in two places: in the struct, to declare a pointer for each name, and in
 * open(), to look up the symbol of the same name, so the two cannot drift apart.
 * PulseLibrary::load() fills the table and tells whether it is usable; pulse() then gives access
 * to it. The libpulse header is still needed to compile, for its types and signatures.
 */
#pragma once

#include <pulse/pulseaudio.h>

// libpulse, opened the first time the volume path is needed rather than linked: a launch that never
// lowers the sound does not load the sound server's client library and the codecs it pulls in.
// The names are libpulse's own, so that calls read as they do against the linked library.
#define OSTREL_PULSE_FUNCTIONS(X)                                                                            \
    X(pa_context_connect)                                                                                    \
    X(pa_context_disconnect)                                                                                 \
    X(pa_context_errno)                                                                                      \
    X(pa_context_get_module_info_list)                                                                       \
    X(pa_context_get_server_info)                                                                            \
    X(pa_context_get_sink_info_list)                                                                         \
    X(pa_context_get_sink_input_info)                                                                        \
    X(pa_context_get_sink_input_info_list)                                                                   \
    X(pa_context_get_state)                                                                                  \
    X(pa_context_load_module)                                                                                \
    X(pa_context_move_sink_input_by_index)                                                                   \
    X(pa_context_new_with_proplist)                                                                          \
    X(pa_context_set_default_sink)                                                                           \
    X(pa_context_set_sink_input_volume)                                                                      \
    X(pa_context_set_state_callback)                                                                         \
    X(pa_context_set_subscribe_callback)                                                                     \
    X(pa_context_subscribe)                                                                                  \
    X(pa_context_unload_module)                                                                              \
    X(pa_context_unref)                                                                                      \
    X(pa_cvolume_set)                                                                                        \
    X(pa_gettimeofday)                                                                                       \
    X(pa_operation_cancel)                                                                                   \
    X(pa_operation_get_state)                                                                                \
    X(pa_operation_unref)                                                                                    \
    X(pa_proplist_free)                                                                                      \
    X(pa_proplist_gets)                                                                                      \
    X(pa_proplist_new)                                                                                       \
    X(pa_proplist_sets)                                                                                      \
    X(pa_strerror)                                                                                           \
    X(pa_sw_volume_from_linear)                                                                              \
    X(pa_threaded_mainloop_free)                                                                             \
    X(pa_threaded_mainloop_get_api)                                                                          \
    X(pa_threaded_mainloop_lock)                                                                             \
    X(pa_threaded_mainloop_new)                                                                              \
    X(pa_threaded_mainloop_signal)                                                                           \
    X(pa_threaded_mainloop_start)                                                                            \
    X(pa_threaded_mainloop_stop)                                                                             \
    X(pa_threaded_mainloop_unlock)                                                                           \
    X(pa_threaded_mainloop_wait)                                                                             \
    X(pa_timeval_add)

// Each pointer has the name of the function it points to, so a call reads
// pulse().pa_context_unref(context). The pointers start null and open() sets them one by one
// without undoing earlier ones, so after a failed load some may be set and others null: test the
// result of load(), not a single pointer. A function added to the list above becomes required, and
// a library without it makes load() return nullptr as a whole.
struct PulseLibrary {
// For pa_strerror this gives decltype(&::pa_strerror) pa_strerror = nullptr; with the exact
// signature from the header. The leading :: matters because the member has the same name as the
// function and would otherwise clash with it in class scope. decltype does not evaluate its
// operand, so naming the function here creates no link-time need for libpulse.
#define OSTREL_PULSE_POINTER(name) decltype(&::name) name = nullptr;
    // The list puts no separator between its entries, so the semicolon has to come from the helper
    // macro. The helper is undefined right after, while the list stays defined because open()
    // expands it again.
    OSTREL_PULSE_FUNCTIONS(OSTREL_PULSE_POINTER)
#undef OSTREL_PULSE_POINTER

    // The library with every function found; nullptr (logged once) when it cannot be opened.
    static const PulseLibrary* load();
};

// The loaded library; only called once load() has answered.
const PulseLibrary& pulse();
