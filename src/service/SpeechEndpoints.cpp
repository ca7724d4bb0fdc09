// eSpeak NG runs synchronously with a sample callback; its state is global, so one lock serialises every
// synthesis. The temporary file the route names is written, read back and removed on every path.
#include "service/SpeechEndpoints.h"

#include <espeak-ng/speak_lib.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "core/PercentEncoding.h"
#include "core/ProgramState.h"
#include "core/ServiceSettings.h"
#include "platform/Base64.h"
#include "service/ApiReply.h"
#include "service/FileEndpoints.h"
#include "service/HttpServer.h"
#include "service/OutsideHttp.h"
#include "service/UGetAID.h"

namespace {

constexpr const char* kAuthFailed = "服务端获取授权失败，请在百度重新申请";
constexpr const char* kAudioFailed = "服务端获取声音文件失败，请稍后重试";
// Every WAV these routes produce is at this rate, whatever rate the engine runs at.
constexpr int kOutRate = 8000;

// A single lock covers the engine's global state: starting it, listing voices, choosing a voice
// and synthesis all run under it.
std::mutex g_engineMutex;
int g_engineRate = 0;  // 0 until initialised; under g_engineMutex

// What one synthesis has made so far, charged as it grows.
struct SampleSink {
  // Grows with each callback. Its capacity, not its size, is what the charge is asked to cover.
  std::vector<int16_t> samples;
  BudgetCharge charge;
  // Set when the charge refused more room. SpeakToWav then returns nullopt rather than a truncated
  // WAV.
  bool refused = false;
};

// The engine's synthesis callback. It runs on the calling thread during espeak_Synth and finds its
// sink through the user_data passed there. Growth is doubled and charged before reserving: with
// capacity 100 and 150 samples needed, room is max(150, 200) = 200, so 400 bytes are asked of the
// charge.
int CollectSamples(short* wav, int count, espeak_EVENT* events) {
  // A call with no samples or no events is ignored, and synthesis goes on.
  if (wav && count > 0 && events) {
    auto* sink = static_cast<SampleSink*>(events->user_data);
    if (sink) {
      std::vector<int16_t>& s = sink->samples;
      const size_t need = s.size() + static_cast<size_t>(count);
      if (need > s.capacity()) {
        const size_t room = std::max(need, 2 * s.capacity());
        if (!sink->charge.Hold(room * sizeof(int16_t))) {
          sink->refused = true;
          return 1;  // stop the synthesis
        }
        s.reserve(room);
      }
      s.insert(s.end(), wav, wav + count);
    }
  }
  return 0;  // go on
}

// Under g_engineMutex.
void EnsureEngine() {
  if (g_engineRate > 0) return;
  // The returned value is the sample rate, and zero or below means failure.
  // espeakINITIALIZE_DONT_EXIT keeps a failed start from ending the process, so the failure can be
  // thrown.
  const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 500, nullptr, espeakINITIALIZE_DONT_EXIT);
  if (rate <= 0) throw std::runtime_error("the speech engine could not be initialised");
  espeak_SetSynthCallback(CollectSamples);
  // Stored last, so a failed start leaves the rate at 0 and the next call tries again.
  g_engineRate = rate;
}

bool SpeaksMandarin(const espeak_VOICE* v) {
  // languages: pairs of a priority byte and a language name, ended by a zero byte.
  for (const char* p = v->languages; p && *p;) {
    // p + 1 skips the priority byte; the name runs to the next zero byte.
    const std::string language(p + 1);
    if (language == "cmn") return true;
    // Steps over the priority byte, the name and its terminator. For the name "cmn", p advances 5
    // bytes.
    p += 1 + language.size() + 1;
  }
  return false;
}

// Under g_engineMutex: identifiers and names in route order.
std::vector<std::pair<std::string, std::string>> VoicesLocked() {
  EnsureEngine();
  std::vector<std::pair<std::string, std::string>> first, rest;
  for (const espeak_VOICE** v = espeak_ListVoices(nullptr); v && *v; ++v) {
    // A null identifier or name becomes an empty string. Only the first Mandarin voice found moves
    // to the front; later Mandarin voices stay among the rest in engine order.
    auto entry = std::make_pair(std::string((*v)->identifier ? (*v)->identifier : ""),
                                std::string((*v)->name ? (*v)->name : ""));
    (first.empty() && SpeaksMandarin(*v) ? first : rest).push_back(std::move(entry));
  }
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

int VoiceIndex(const std::string& text) {
  // An empty parameter selects voice 0.
  const std::string t = text.empty() ? "0" : text;
  const int64_t v = ParseInt64Text(t);
  // Values outside the int range are refused before narrowing.
  if (v < INT32_MIN || v > INT32_MAX) throw std::runtime_error("'" + t + "' is not a valid integer value");
  return static_cast<int>(v);
}

// Owns only the name; the file is created elsewhere. std::remove's result is ignored, so a file
// never written raises no error.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// json chooses between the raw WAV bytes and a reply envelope holding the WAV as a quoted Base64
// text.
int WavRoute(THttpServerRequest& ctx, RequestParams& params, bool json) {
  const std::string text = GetRequestParam(params, "Text");
  // Checked in bytes, before any engine work.
  if (text.size() > QvHttpLimits::maxSpeechTextBytes)
    return WriteReplyEnvelope(ctx, -1, SpeechTextTooLongText());
  const int index = VoiceIndex(GetRequestParam(params, "shengyinxuhao"));
  const std::string folder = ExeDir + "Temp";
  std::filesystem::create_directories(folder);
  // The ID from GetSnowID gives each request its own file in the Temp folder under ExeDir.
  TempFile temp(folder + "/" + std::to_string(GetSnowID(0, 0)) + ".wav");
  BudgetCharge charge(ctx.Budget);
  std::optional<std::string> wav = SpeakToWav(text, index, charge);
  // nullopt means the budget refused either the samples or the WAV.
  if (!wav) return OverBudgetReply(ctx);
  const size_t size = wav->size();
  {
    std::ofstream out(temp.path(), std::ios::binary | std::ios::trunc);
    out.write(wav->data(), static_cast<std::streamsize>(size));
    // When the write fails, the exception still leaves temp to remove the file.
    if (!out.flush()) throw std::runtime_error("Cannot create file \"" + temp.path() + "\"");
  }
  // The reply is the file read back; the WAV's charge passes to it.
  wav.reset();
  // Base64 length, rounded up to whole groups: 1000 bytes give (1002 / 3) * 4 = 1336 characters.
  const uint64_t base64 = (static_cast<uint64_t>(size) + 2) / 3 * 4;
  // Base64 in quotes, then the envelope made around it.
  if (json && !charge.Hold(size + 2 * (base64 + 64))) return OverBudgetReply(ctx);
  std::string bytes;
  try {
    std::ifstream in(temp.path(), std::ios::binary);
    bytes.resize(size);
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    // Exactly size bytes must come back with nothing after them. A shorter or longer file counts
    // as a failed read.
    if (static_cast<size_t>(in.gcount()) != size || in.peek() != std::ifstream::traits_type::eof())
      throw std::runtime_error("short read");
  } catch (const std::exception&) {
    // A read failure gives the audio-failure message instead of propagating.
    return WriteReplyEnvelope(ctx, -1, kAudioFailed);
  }
  if (json) {
    std::string data;
    data.reserve(base64 + 2);
    data += '"';
    Base64EncodeAppend(data, bytes);
    data += '"';
    // Swapping with an empty string frees the raw bytes before the envelope is built around the
    // Base64.
    std::string().swap(bytes);
    ctx.OutContent = ReplyEnvelopeText(1, "ok", data);
  } else {
    ctx.OutContent = std::move(bytes);
  }
  // Both the raw WAV and the JSON envelope go out with kTextHtmlUtf8.
  ctx.OutContentType = kTextHtmlUtf8;
  return 200;
}

// Each call fetches a new token from the token host and then asks for the audio with it. Neither
// answer is cached.
int Mp3Route(THttpServerRequest& ctx, RequestParams& params, bool json) {
  const auto settings = CurrentServiceSettings();
  const std::string tokenUrl =
      OutsideUrl(settings->SpeechTokenHost, "https",
                 "/oauth/2.0/token?grant_type=client_credentials&client_id=" +
                     PercentEncode(settings->SpeechClientId, kPercentUnreserved) +
                     "&client_secret=" + PercentEncode(settings->SpeechClientSecret, kPercentUnreserved));
  const std::string answer = HttpGetText(tokenUrl);
  // An empty answer, or one without a string access_token, gives kAuthFailed.
  if (answer.empty()) return WriteReplyEnvelope(ctx, -1, kAuthFailed);
  rapidjson::Document d;
  d.Parse(answer.c_str(), answer.size());
  if (d.HasParseError() || !d.IsObject() || !d.HasMember("access_token") || !d["access_token"].IsString())
    return WriteReplyEnvelope(ctx, -1, kAuthFailed);
  const std::string token = d["access_token"].GetString();
  OutsideRequest request;
  // Text, device ID, token and voice parameter are each percent-encoded. The voice parameter is
  // passed on as sent, not read as an index.
  request.url =
      OutsideUrl(settings->SpeechHost, "http",
                 "/text2audio?tex=" + PercentEncode(GetRequestParam(params, "Text"), kPercentUnreserved) +
                     "&lan=zh&cuid=" + PercentEncode(settings->SpeechDeviceId, kPercentUnreserved) +
                     "&ctp=1&tok=" + PercentEncode(token, kPercentUnreserved) +
                     "&per=" + PercentEncode(GetRequestParam(params, "shengyinxuhao"), kPercentUnreserved));
  request.headers = {"Accept-Charset: utf-8", "Accept-Encoding: 65001", "Accept-Language: zh-CN",
                     "Content-Type: text/html"};
  request.userAgent = kOutsideUserAgent;
  const OutsideReply audio = OutsideExchange(request);
  if (!audio.ok) return WriteReplyEnvelope(ctx, -1, kAudioFailed);
  // A non-200 status gives an empty text reply, not an error envelope. Only a transport failure
  // gives kAudioFailed.
  if (audio.status != 200) return WriteReplyText(ctx, "");
  if (json) return WriteReplyText(ctx, ReplyEnvelopeText(1, "ok", "\"" + Base64Encode(audio.body) + "\""));
  return WriteReplyText(ctx, audio.body);
}

}  // namespace

// Takes the engine lock, so it waits behind any running synthesis and starts the engine when
// needed.
std::vector<std::string> SpeechVoiceNames() {
  std::lock_guard<std::mutex> lock(g_engineMutex);
  std::vector<std::string> names;
  for (auto& [id, name] : VoicesLocked()) names.push_back(name);
  return names;
}

std::string SpeechTextTooLongText() {
  return "要朗读的文字太长，一次最多 " + std::to_string(QvHttpLimits::maxSpeechTextBytes) +
         " 字节，请分段提交";
}

std::optional<std::string> SpeakToWav(const std::string& text, int voiceIndex, BudgetCharge& charge) {
  // The sink charges the same budget as charge, but through its own BudgetCharge, so the raw
  // samples and the finished WAV are counted apart.
  SampleSink sink{{}, BudgetCharge(charge.budget())};
  int rate = 0;
  {
    std::lock_guard<std::mutex> lock(g_engineMutex);
    const auto voices = VoicesLocked();
    // The index is checked against the voice list as it stands now, under the lock.
    if (voiceIndex < 0 || static_cast<size_t>(voiceIndex) >= voices.size())
      throw std::runtime_error("List index out of bounds (" + std::to_string(voiceIndex) + ")");
    const auto& [identifier, name] = voices[static_cast<size_t>(voiceIndex)];
    // The identifier is tried first, then the display name.
    if (espeak_SetVoiceByName(identifier.c_str()) != EE_OK && espeak_SetVoiceByName(name.c_str()) != EE_OK)
      throw std::runtime_error("the voice " + name + " could not be selected");
    rate = g_engineRate;
    // Empty text skips synthesis. With no samples, the WAV is the 44-byte header alone.
    if (!text.empty()) {
      // Plain text: no SSML, no phoneme input.
      if (espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr,
                       &sink) != EE_OK)
        throw std::runtime_error("the speech engine failed");
      // Waits until all audio has reached CollectSamples, before the lock is released and the sink
      // is read.
      espeak_Synchronize();
    }
  }
  // A refusal during synthesis discards the partial samples.
  if (sink.refused) return std::nullopt;
  const size_t dataBytes = ResampledBytes(sink.samples.size(), rate);
  // 44 is the size of the header that WavHeader8kStereo8 writes.
  if (!charge.Hold(44 + dataBytes)) return std::nullopt;
  std::string wav = WavHeader8kStereo8(static_cast<uint32_t>(dataBytes));
  wav.reserve(wav.size() + dataBytes);
  // Resampling runs after the lock is released, so other requests can use the engine meanwhile.
  AppendResampledTo8kStereo8(wav, sink.samples, rate);
  return wav;
}

size_t ResampledBytes(size_t samples, int fromRate) {
  if (samples == 0 || fromRate <= 0) return 0;
  // Samples divided by the rate ratio, floored, times two channels. 22050 samples at 22050 Hz give
  // 8000 output samples, which is 16000 bytes.
  return 2 * static_cast<size_t>(std::floor(samples / (static_cast<double>(fromRate) / kOutRate)));
}

void AppendResampledTo8kStereo8(std::string& out, const std::vector<int16_t>& samples, int fromRate) {
  if (samples.empty() || fromRate <= 0) return;
  // Windowed-sinc low-pass below the new Nyquist frequency, evaluated at each output instant.
  constexpr int kHalfTaps = 16;
  // Input samples per output sample: output i sits at input position i * ratio.
  const double ratio = static_cast<double>(fromRate) / kOutRate;
  // 0.45 of the output rate, expressed as a fraction of the input rate: 0.45 * 8000 / 22050 ≈
  // 0.163 cycles per input sample.
  const double cutoff = 0.45 * kOutRate / fromRate;  // of the input rate
  const size_t outCount = ResampledBytes(samples.size(), fromRate) / 2;
  for (size_t i = 0; i < outCount; ++i) {
    const double center = i * ratio;
    const long c = static_cast<long>(center);
    double acc = 0, norm = 0;
    // 32 taps, from c - 15 to c + 16. Taps outside the input are skipped.
    for (long k = c - kHalfTaps + 1; k <= c + kHalfTaps; ++k) {
      if (k < 0 || k >= static_cast<long>(samples.size())) continue;
      const double x = k - center;
      // At x = 0 the sinc's limit, 2 * cutoff, avoids dividing by zero.
      const double sinc = x == 0 ? 2 * cutoff : std::sin(2 * M_PI * cutoff * x) / (M_PI * x);
      // A Hann window across the tap span: 1 at the centre, falling towards zero at the edges.
      const double window = 0.5 + 0.5 * std::cos(M_PI * x / kHalfTaps);
      const double w = sinc * window;
      acc += w * samples[static_cast<size_t>(k)];
      norm += w;
    }
    // Dividing by the sum of the weights keeps a constant signal at its level, even near the ends
    // where taps are missing.
    const double v = norm != 0 ? acc / norm : 0;
    // 16-bit signed to 8-bit unsigned: divide by 256, then add 128. 32767 gives 128 + 128 = 256,
    // clamped to 255, and -32768 gives 0.
    const long s8 = std::lround(v / 256.0) + 128;
    const char b = static_cast<char>(s8 < 0 ? 0 : (s8 > 255 ? 255 : s8));
    out += b;
    // The same byte goes to the left and right channels.
    out += b;
  }
}

std::string WavHeader8kStereo8(uint32_t dataBytes) {
  std::string h;
  // Little-endian, lowest byte first, as RIFF requires.
  const auto u32 = [&h](uint32_t v) {
    for (int i = 0; i < 4; ++i) h += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const auto u16 = [&h](uint16_t v) {
    h += static_cast<char>(v & 0xFF);
    h += static_cast<char>(v >> 8);
  };
  h += "RIFF";
  // The RIFF size is the file size minus the 8 bytes of "RIFF" and this field: 36 header bytes
  // plus the data.
  u32(36 + dataBytes);
  h += "WAVEfmt ";
  u32(16);
  u16(1);  // PCM
  u16(2);
  u32(kOutRate);
  u32(kOutRate * 2);
  u16(2);
  u16(8);
  h += "data";
  u32(dataBytes);
  return h;
}

int HandleTextToWav(THttpServerRequest& ctx, RequestParams& params) {
  return WavRoute(ctx, params, false);
}
int HandleTextToWavJson(THttpServerRequest& ctx, RequestParams& params) {
  return WavRoute(ctx, params, true);
}
int HandleTextToMp3(THttpServerRequest& ctx, RequestParams& params) {
  return Mp3Route(ctx, params, false);
}
int HandleTextToMp3Json(THttpServerRequest& ctx, RequestParams& params) {
  return Mp3Route(ctx, params, true);
}
