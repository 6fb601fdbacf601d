// Throughput of the stored-secret cipher on a configuration-sized block.
#include "bench/BenchReport.h"
#include "foundation/Crypter.h"

int main()
{
    const std::string plain(4 << 20, 'x');
    quarn::TCrypter crypter;
    const double start = quarn::bench::WallSeconds();
    int rounds = 0;
    size_t sink = 0;
    do {
        sink += crypter.DecryptStream(crypter.EncryptStream(plain))->size();
        ++rounds;
    } while (quarn::bench::WallSeconds() - start < 1.0);
    const double seconds = quarn::bench::WallSeconds() - start;
    // A round encrypts and decrypts 4 << 20 bytes, counted as 4 MB of plain text: 50 rounds in
    // 1.25 s report 160. The loop body runs at least once.
    quarn::bench::Report("cipher.roundtrip_mb_per_s", rounds * 4.0 / seconds, "MB/s");
    return sink == 0;
}
