// Receive path throughput: a recorded-like stream of status, extended status, noise-control and
// acknowledgement frames, pushed in chunks of varying size through the stream decoder, the
// message parser and the device state, against a bare CRC-16 pass over the same chunks.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "buds_core/capabilities.hpp"
#include "buds_core/messages.hpp"
#include "buds_core/protocol.hpp"
#include "buds_core/state.hpp"

namespace {

using namespace buds_core;

// One model serves the capabilities, the device state and the parser, so the frames are read the
// way they were written.
constexpr BudsModel kModel = BudsModel::Buds4;
// The loop stops as soon as the count reaches this value; a noise-control step adds two frames, so
// the total can end one higher, at 4001.
constexpr std::size_t kFrames = 4000;
// Each chunk is between 1 and 300 bytes long, so chunk boundaries fall anywhere, including inside
// frames.
constexpr std::size_t kMaxChunk = 300;

// Each entry in chunks is a span into bytes, so bytes is filled completely before the chunks are
// cut; a copy of a Stream would still point into the original's buffer.
struct Stream {
  std::vector<std::uint8_t> bytes;
  std::vector<std::span<const std::uint8_t>> chunks;
  std::size_t frames = 0;
};

// Deterministic, so every run measures the same stream.
class Lcg {
 public:
  std::uint32_t next() {
    // The state wraps modulo 2^32, and the low 8 bits are dropped because an LCG's low bits repeat
    // with short periods, which leaves a 24-bit result.
    state_ = state_ * 1664525U + 1013904223U;
    return state_ >> 8;
  }

 private:
  // A fixed seed gives the same sequence, and so the same stream, on every run.
  std::uint32_t state_ = 12345;
};

// What the simulated earbuds currently report.
struct Earbuds {
  std::uint8_t level = 95;
  std::uint8_t case_level = 80;
  std::uint8_t mode = 1;
  std::uint8_t preset = 0;
};

std::vector<std::uint8_t> status(const Earbuds& e) {
  // The second level is two below the first; the level never drops below 10, so the smallest value
  // is 8 and the subtraction never wraps.
  return {0x00, e.level, static_cast<std::uint8_t>(e.level - 2), 0x00, 0x00, 0x11, e.case_level, 0x00};
}

std::vector<std::uint8_t> extended_status(const Earbuds& e) {
  // A 43-byte payload in which every byte not set below stays zero.
  std::vector<std::uint8_t> p(43, 0);
  p[2] = e.level;
  p[3] = static_cast<std::uint8_t>(e.level - 2);
  p[6] = 0x11;
  p[7] = e.case_level;
  p[9] = e.preset;
  p[10] = 0x8F;
  p[11] = 0x22;
  p[12] = e.mode;
  p[14] = 0x63;
  p[15] = 0x01;
  p[23] = 1;
  return p;
}

// A session: frequent battery and placement reports, a full status now and then, and the
// user changing the noise control (acknowledged, then reported) or the equaliser.
Stream make_stream() {
  Stream s;
  Lcg rng;
  Earbuds earbuds;
  // Each frame is encoded with the same framing flag, false, that the decoder in the benchmark is
  // built with.
  const auto append = [&](std::uint8_t id, std::vector<std::uint8_t> payload) {
    Frame frame;
    frame.id = id;
    frame.payload = std::move(payload);
    const auto bytes = frame.encode(false);
    s.bytes.insert(s.bytes.end(), bytes->begin(), bytes->end());
    ++s.frames;
  };
  // A full status goes first, so the device state sees a complete report before any partial ones.
  append(message_id::kExtendedStatus, extended_status(earbuds));
  while (s.frames < kFrames) {
    // The level drops by one about every 150 frames and stops at 10; when a two-frame step jumps
    // over a multiple of 150 (for example 149 to 151), that drop is skipped.
    if (s.frames % 150 == 0 && earbuds.level > 10) --earbuds.level;
    // Out of 100: 0-69 give a status, 70-79 an extended status, 80-91 a noise-control
    // acknowledgement and report, and 92-99 an equaliser acknowledgement.
    const auto kind = rng.next() % 100;
    if (kind < 70) {
      append(message_id::kStatus, status(earbuds));
    } else if (kind < 80) {
      append(message_id::kExtendedStatus, extended_status(earbuds));
    } else if (kind < 92) {
      earbuds.mode = static_cast<std::uint8_t>(rng.next() % 3);
      // The acknowledgement's first byte, 0x78 here and 0x86 below, is what the benchmark uses to
      // tell which kind of setting to begin.
      append(message_id::kAck, {0x78, earbuds.mode});
      append(message_id::kNoiseControls, {earbuds.mode});
    } else {
      earbuds.preset = static_cast<std::uint8_t>(rng.next() % 6);
      append(message_id::kAck, {0x86, earbuds.preset});
    }
  }
  for (std::size_t offset = 0; offset < s.bytes.size();) {
    // The last chunk is cut to whatever remains; for example, 120 bytes left and a draw of 250
    // gives a 120-byte chunk.
    const std::size_t n = std::min<std::size_t>(1 + rng.next() % kMaxChunk, s.bytes.size() - offset);
    s.chunks.emplace_back(s.bytes.data() + offset, n);
    offset += n;
  }
  return s;
}

const Stream& stream() {
  // The stream is built once, on the first call, and both benchmarks and main share it; that call
  // comes before the timed loop, so building it is never measured.
  static const Stream s = make_stream();
  return s;
}

void BM_DecodeParseApply(benchmark::State& state) {
  const auto& s = stream();
  const auto caps = Capabilities::for_model(kModel);
  std::size_t frames = 0;
  for (auto _ : state) {
    // The decoder and device state are made fresh on every iteration, so each pass starts from an
    // empty buffer and the same state.
    StreamDecoder decoder(false);
    DeviceState device(kModel);
    for (const auto chunk : s.chunks) {
      auto pushed = decoder.push(chunk);
      for (const auto& frame : pushed.frames) {
        const auto message = messages::parse(frame, kModel);
        // Beginning a pending change before the acknowledgement is applied gives apply something
        // to settle; 0x78 selects the listening mode, and any other id selects the equaliser.
        if (const auto* ack = std::get_if<messages::Ack>(&message); ack != nullptr && !ack->data.empty()) {
          // The service sent the command just before its acknowledgement arrives.
          const auto setting = ack->id == 0x78
                                   ? Setting::listening_mode(static_cast<ListeningMode>(ack->data[0]))
                                   : Setting::equalizer(static_cast<EqualizerPreset>(ack->data[0]));
          device.begin(setting, {ack->data[0]});
        }
        auto applied = device.apply(message, caps);
        benchmark::DoNotOptimize(applied);
      }
      frames += pushed.frames.size();
    }
  }
  // The count covers all iterations, so it equals the stream's frame count times the iteration
  // count unless the decoder lost or split frames.
  if (frames != s.frames * static_cast<std::size_t>(state.iterations())) state.SkipWithError("lost frames");
  // Reporting bytes processed is what produces the bytes_per_second counter that
  // ThroughputReporter reads.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes.size()));
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeParseApply);

void BM_Crc16Only(benchmark::State& state) {
  const auto& s = stream();
  for (auto _ : state) {
    std::uint16_t crc = 0;
    // The CRC is carried from chunk to chunk, starting from 0, so the chunks are checked as one
    // continuous run.
    for (const auto chunk : s.chunks) crc = crc16(chunk, crc);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes.size()));
}
BENCHMARK(BM_Crc16Only);

// Keeps each benchmark's throughput (the median when repeated) so the two can be compared.
class ThroughputReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // Only the median is taken from the aggregates; a plain run's rate is kept only until a
      // median for that benchmark arrives, and once a median is seen it is no longer overwritten.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      const auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end()) continue;
      const auto name = run.run_name.function_name;
      if (median || !medians_.contains(name)) rates_[name] = it->second.value;
      if (median) medians_.insert(name);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  [[nodiscard]] double rate(const std::string& name) const {
    const auto it = rates_.find(name);
    // An unknown name gives 0.0, which main treats as "no result".
    return it == rates_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> rates_;
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  // Both benchmarks are repeated and interleaved so that a busy machine slows both alike;
  // later flags on the command line override these.
  std::vector<char*> args{argv[0]};
  // The strings stay alive for the whole of main, so the data() pointers handed to Initialize
  // remain valid.
  std::string repetitions = "--benchmark_repetitions=9";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  args.insert(args.end(), {repetitions.data(), interleave.data(), aggregates.data()});
  args.insert(args.end(), argv + 1, argv + argc);
  // Initialize may take out the flags it recognises and lower the count, so count is passed by
  // pointer.
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  ThroughputReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double decoder = reporter.rate("BM_DecodeParseApply");
  const double crc = reporter.rate("BM_Crc16Only");
  // The summary is printed only when both rates were found, which a benchmark filter could
  // prevent.
  if (decoder > 0 && crc > 0) {
    constexpr double kMiB = 1024.0 * 1024.0;
    fmt::print("stream: {} bytes, {} frames, {} chunks of 1-{} bytes\n", stream().bytes.size(),
               stream().frames, stream().chunks.size(), kMaxChunk);
    fmt::print("decoder, parser and device state: {:.1f} MiB/s\n", decoder / kMiB);
    fmt::print("CRC-16 only:                      {:.1f} MiB/s\n", crc / kMiB);
    // For example, 50 MiB/s against 500 MiB/s prints a ratio of 0.10.
    fmt::print("ratio: {:.2f} of the CRC-only throughput\n", decoder / crc);
  }
  benchmark::Shutdown();
  return 0;
}
