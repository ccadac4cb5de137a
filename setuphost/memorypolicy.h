// How the process shares out its memory among threads, set once at start-up by init() before
// any thread of the installer's own runs.
//
// An installation moves large buffers between threads: archives arrive on the network
// thread, are unpacked on pool threads with a decoder dictionary of up to 8 MiB each and are
// written on a writer thread. An allocator that keeps a pool per thread keeps in each of them
// what that thread freed, so every thread that ever unpacked held on to a dictionary's worth:
// the process grew with the size of the archives and with the number of threads that the
// machine's load brought into play. One pool for all threads reuses what was freed.
#ifndef KW_SETUPHOST_MEMORYPOLICY_H
#define KW_SETUPHOST_MEMORYPOLICY_H

namespace Pakmor {

void applyMemoryPolicy();

} // namespace Pakmor

#endif // KW_SETUPHOST_MEMORYPOLICY_H
