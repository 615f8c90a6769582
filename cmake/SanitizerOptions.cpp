// The sanitizers' defaults in a sanitized program, which may run where no environment reaches it
// (systemd-socket-activate passes none on). Any report ends the program with an error; Qt's
// allocations that live until exit are not leaks to report.
extern "C" const char *__asan_default_options();
extern "C" const char *__ubsan_default_options();

extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0";
}

extern "C" const char *__ubsan_default_options()
{
    return "print_stacktrace=1";
}
