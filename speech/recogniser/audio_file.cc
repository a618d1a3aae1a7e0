/*
 * Reads a sound file in blocks of frames, averages the channels and resamples the result with
 * libsamplerate. open checks the descriptor before libsndfile takes it over; next_block then pulls
 * frames through the buffers kept in State. Those buffers carry input the converter has not taken
 * yet from one call to the next. The returned span points into State, so it holds only until the
 * next call or the end of the AudioFile.
 */
#include "speech/recogniser/audio_file.h"

#include <fcntl.h>
#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "qv-sys/fd.h"
#include "qv-sys/os_error.h"

namespace qv::speech {
namespace {

constexpr sf_count_t kFramesPerBlock = 4096;

std::string unreadable(std::string_view why) { return "The audio file cannot be read: " + std::string(why); }

}  // namespace

struct AudioFile::State {
  SNDFILE* file = nullptr;
  SRC_STATE* converter = nullptr;
  SF_INFO info{};
  bool input_done = false;
  bool output_done = false;
  std::vector<float> interleaved;
  std::vector<float> mono;
  std::size_t mono_used = 0;  // samples of `mono` the converter has taken
  std::vector<float> converted;
  std::vector<float> block;

  // Either handle may still be null, because open drops a half-built State when a later step
  // fails.
  ~State() {
    if (converter != nullptr) src_delete(converter);
    if (file != nullptr) sf_close(file);
  }
};

AudioFile::AudioFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defined here because unique_ptr must see the whole State to
// delete it, and the header only declares it.
AudioFile::AudioFile(AudioFile&&) noexcept = default;
AudioFile& AudioFile::operator=(AudioFile&&) noexcept = default;
AudioFile::~AudioFile() = default;

std::expected<AudioFile, std::string> AudioFile::open(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO for reading would wait for a writer, and the file type
  // check below would not be reached.
  sys::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected("The audio file cannot be opened: " + sys::os_error_description(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(unreadable(sys::os_error_description(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(unreadable("it is not a regular file"));

  auto state = std::make_unique<State>();
  // SF_TRUE makes sf_close close the descriptor too, so fd has to let go of it once this succeeds;
  // otherwise it would be closed twice.
  state->file = sf_open_fd(fd.get(), SFM_READ, &state->info, SF_TRUE);
  if (state->file == nullptr) return std::unexpected(unreadable(sf_strerror(nullptr)));
  fd.release();  // the file closes it now
  if (state->info.channels < 1 || state->info.samplerate < 1) {
    return std::unexpected(unreadable("it has no channels or no sample rate"));
  }
  int err = 0;
  state->converter = src_new(SRC_SINC_MEDIUM_QUALITY, 1, &err);
  if (state->converter == nullptr) return std::unexpected(unreadable(src_strerror(err)));
  return AudioFile(std::move(state));
}

std::expected<std::span<const float>, std::string> AudioFile::next_block() {
  State& s = *state_;
  const double ratio = static_cast<double>(kModelSampleRate) / s.info.samplerate;
  s.block.clear();
  // The converter may take input and give nothing yet. Looping until there are samples keeps an
  // empty block as the sign of the end.
  while (s.block.empty() && !s.output_done) {
    // New frames are read only when the converter has used up the old ones, since assign
    // overwrites mono.
    if (s.mono_used == s.mono.size() && !s.input_done) {
      const auto channels = static_cast<std::size_t>(s.info.channels);
      s.interleaved.resize(static_cast<std::size_t>(kFramesPerBlock) * channels);
      const sf_count_t got = sf_readf_float(s.file, s.interleaved.data(), kFramesPerBlock);
      if (got < 0 || sf_error(s.file) != SF_ERR_NO_ERROR) return std::unexpected(unreadable(sf_strerror(s.file)));
      s.mono.assign(static_cast<std::size_t>(got), 0.0f);
      for (std::size_t f = 0; f < s.mono.size(); ++f) {
        float sum = 0;
        for (std::size_t c = 0; c < channels; ++c) sum += s.interleaved[f * channels + c];
        s.mono[f] = sum / static_cast<float>(channels);
      }
      s.mono_used = 0;
      // A short read marks the end. A file of exactly 8192 frames needs a third read, which gets 0
      // frames and sets this.
      s.input_done = got < kFramesPerBlock;
    }
    // 4096 frames at 48000 Hz have the ratio 1/3: 1365.33 rounds up to 1366, and with the spare
    // 256 there is room for 1622. The spare also leaves room for the converter's tail when no
    // input remains.
    s.converted.resize(static_cast<std::size_t>(std::ceil((s.mono.size() - s.mono_used) * ratio)) + 256);
    SRC_DATA data{};
    data.data_in = s.mono.data() + s.mono_used;
    data.input_frames = static_cast<long>(s.mono.size() - s.mono_used);
    data.data_out = s.converted.data();
    data.output_frames = static_cast<long>(s.converted.size());
    data.end_of_input = s.input_done ? 1 : 0;
    data.src_ratio = ratio;
    if (const int err = src_process(s.converter, &data); err != 0) return std::unexpected(unreadable(src_strerror(err)));
    s.mono_used += static_cast<std::size_t>(data.input_frames_used);
    // Used-up input is not enough to stop: the converter still holds delayed samples, so it is
    // called until it gives none.
    s.output_done = s.input_done && s.mono_used == s.mono.size() && data.output_frames_gen == 0;
    // Samples past full scale (a float file, or the converter's overshoot)
    // are clipped, as any recording would be.
    for (long i = 0; i < data.output_frames_gen; ++i) {
      s.block.push_back(std::clamp(s.converted[static_cast<std::size_t>(i)], -1.0f, 1.0f));
    }
  }
  return std::span<const float>(s.block);
}

}  // namespace qv::speech
