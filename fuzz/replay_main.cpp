// Runs a fuzz target's entry point once on each file given (or each file of a folder given),
// so that the normal test build replays the seeds. Exits non-zero when it found no input.
// "--shard=K/N" first replays only every N-th input from the K-th (0-based): ctest runs the
// shards of a target with many seeds side by side.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv)
{
    int inputs = 0;
    int first = 1;
    int shard = 0;
    int shards = 1;
    if (argc > 1 && std::sscanf(argv[1], "--shard=%d/%d", &shard, &shards) == 2) {
        if (shards < 1 || shard < 0 || shard >= shards) {
            std::fprintf(stderr, "bad shard %s\n", argv[1]);
            return 1;
        }
        first = 2;
    }
    int seen = 0;
    for (int i = first; i < argc; ++i) {
        const QFileInfo arg(QString::fromLocal8Bit(argv[i]));
        QStringList files;
        if (arg.isDir()) {
            for (const QFileInfo &f : QDir(arg.filePath()).entryInfoList(QDir::Files, QDir::Name))
                files << f.filePath();
        } else if (arg.isFile()) {
            files << arg.filePath();
        }
        for (const QString &path : files) {
            if (seen++ % shards != shard)
                continue;
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
                return 1;
            }
            const QByteArray bytes = f.readAll();
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
            ++inputs;
        }
    }
    std::printf("%d inputs replayed\n", inputs);
    return inputs > 0 ? 0 : 1;
}
