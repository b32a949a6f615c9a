#include "app/core/memory_release.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

qint64 residentKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

} // namespace

// Memory freed below a live block cannot leave by the heap's top: the release gives its pages
// back all the same.
TEST(MemoryRelease, FreedHeapPagesGoBackToTheSystem)
{
#if defined(__SANITIZE_ADDRESS__) || !defined(__GLIBC__)
    GTEST_SKIP() << "the release is glibc's";
#else
    if (residentKiB() < 0)
        GTEST_SKIP() << "no /proc/self/status";
    constexpr std::size_t kBlock = 16 * 1024;
    constexpr int kBlocks = 4096; // 64 MiB
    std::vector<void *> blocks;
    blocks.reserve(kBlocks);
    for (int i = 0; i < kBlocks; ++i) {
        void *block = std::malloc(kBlock);
        ASSERT_NE(block, nullptr);
        std::memset(block, 0x5A, kBlock);
        blocks.push_back(block);
    }
    // Above the blocks: taken from the heap's top (too large for the small free lists, too small
    // for a mapping of its own).
    void *pin = std::malloc(100 * 1024);
    ASSERT_NE(pin, nullptr);
    std::memset(pin, 0x5A, 100 * 1024);
    for (void *block : blocks)
        std::free(block);
    const qint64 before = residentKiB();
    releaseFreeMemory();
    const qint64 after = residentKiB();
    std::free(pin);
    EXPECT_LT(after, before - 32 * 1024) << "before " << before << " KiB, after " << after << " KiB";
#endif
}
