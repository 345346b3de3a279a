// Host time to encode a whole disk to GCR and to decode a whole GCR image back.
#include <benchmark/benchmark.h>

#include "core/drive/d64_image.h"
#include "core/drive/g64_image.h"
#include "core/drive/gcr.h"
#include "core/drive/gcr_sector_index.h"

namespace {

D64Image patterned_disk() {
    D64Image image;
    image.create_empty(D64Image::DiskFormat::D64, "bench", "bb", nullptr);
    uint32_t x = 12345;
    for (uint8_t& b : image.data) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return image;
}

G64Image encoded_disk(const D64Image& image) {
    G64Image raw;
    raw.loaded = true;
    raw.half_track_count = 84;
    for (int t = 1; t <= 35; ++t) gcr::EncodeTrack(image, t, &raw.tracks[size_t(2 * (t - 1))], nullptr);
    return raw;
}

void BM_EncodeWholeDisk(benchmark::State& state) {
    const D64Image image = patterned_disk();
    gcr::TrackData track;
    for (auto _ : state) {
        for (int t = 1; t <= 35; ++t) {
            gcr::EncodeTrack(image, t, &track, nullptr);
            benchmark::DoNotOptimize(track.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * 683);
}
BENCHMARK(BM_EncodeWholeDisk)->Unit(benchmark::kMillisecond);

// The scan every mount runs per track: all sectors with their places.
void BM_ScanWholeDisk(benchmark::State& state) {
    const G64Image raw = encoded_disk(patterned_disk());
    std::vector<gcr::ScannedSector> sectors;
    for (auto _ : state) {
        for (int t = 1; t <= 35; ++t) {
            gcr::ScanTrackSectors(*raw.whole_track(t), &sectors, nullptr);
            benchmark::DoNotOptimize(sectors.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * 683);
}
BENCHMARK(BM_ScanWholeDisk)->Unit(benchmark::kMillisecond);

// What mounting a G64 decodes: the sector index and the DOS shadow.
void BM_IndexAndShadowWholeDisk(benchmark::State& state) {
    const G64Image raw = encoded_disk(patterned_disk());
    for (auto _ : state) {
        GcrSectorIndex index;
        index.build_from_image(raw, nullptr);
        D64Image shadow;
        gcr_dos_shadow::build_from_raw_gcr(raw, &shadow, nullptr);
        benchmark::DoNotOptimize(shadow.data.data());
    }
}
BENCHMARK(BM_IndexAndShadowWholeDisk)->Unit(benchmark::kMillisecond);

// The slowest single-sector search: the last sector of a track.
void BM_DecodeLastSector(benchmark::State& state) {
    const G64Image raw = encoded_disk(patterned_disk());
    gcr::DecodedSector sector;
    for (auto _ : state) {
        gcr::DecodeSectorFromTrack(*raw.whole_track(1), 20, &sector, nullptr);
        benchmark::DoNotOptimize(sector.data.data());
    }
}
BENCHMARK(BM_DecodeLastSector)->Unit(benchmark::kMicrosecond);

}  // namespace
