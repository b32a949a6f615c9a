#include "app/core/memory_release.h"

#include "app/core/background.h"
#include "app/core/debouncer.h"

#include <QCoreApplication>
#include <QPointer>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void tuneMemoryAllocator()
{
#if defined(__GLIBC__)
    // Every section laid out frees its lines and runs at its end and the next one takes as much
    // again: with the default thresholds each heap went back to the system and was faulted in
    // anew between sections, a fifth of the layout threads' time in the kernel.
    // 4 MiB of padding and 8 MiB kept at a heap's top took a third of a whole-book layout's page
    // faults away, as many as 64 MiB did; what more a heap keeps at its top stays resident (the
    // release below cannot give back the top of a worker thread's heap).
    mallopt(M_TOP_PAD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
    // Setting either of the two above also stops the allocator from raising its threshold for
    // mapping a block of its own (128 KiB) as mapped blocks are freed: every page picture,
    // element list and cache file read was then mapped and faulted in anew, a third of a
    // chapter's warm opening. 32 MiB is where that raising would stop; freed blocks are reused
    // from the heaps, and the release below gives back what stays free.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
#endif
}

void releaseFreeMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void releaseFreeMemorySoon()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    static QPointer<Debouncer> debouncer;
    if (!debouncer)
        debouncer = new Debouncer(kReleaseFreeMemoryQuietMs, app);
    debouncer->debounce([] { runInBackground([] { releaseFreeMemory(); }); });
}
