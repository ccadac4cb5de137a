// For test programs that run a removal: the removal deletes the running maintenance tool, which
// in a test is the test program itself, and the configuration file beside it. Such a program
// runs its tests in a copy of itself in a temporary folder of its own.
#ifndef KW_TESTS_COMMON_PROGRAMCOPY_H
#define KW_TESTS_COMMON_PROGRAMCOPY_H

namespace KwTest {

// In the program as started: copies it into a temporary folder, runs the copy with the same
// arguments and returns its exit code (1 when it could not run or crashed); *isCopy is false.
// In the copy (told by the environment variable marker): returns 0 at once with *isCopy true,
// and the caller runs its tests. Needs an application object.
int runInCopyOfProgram(const char *marker, bool *isCopy);

} // namespace KwTest

#endif // KW_TESTS_COMMON_PROGRAMCOPY_H
