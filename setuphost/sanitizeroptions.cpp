// Built into setuphost in the sanitizer build only. The options the tests set in the
// environment do not reach a setuphost started through sudo, whose reset environment drops
// them: these are its defaults then, the same as the tests' (an environment that has its own
// still overrides them). Leaks are not reported, since Qt keeps its global objects alive until
// the process ends, and a failed allocation returns null as it does in the normal build.

extern "C" {

const char *__asan_default_options()
{
    return "halt_on_error=1:detect_leaks=0:allocator_may_return_null=1";
}

const char *__ubsan_default_options()
{
    return "halt_on_error=1:print_stacktrace=1";
}

} // extern "C"
