// The speech routes: "/TextToWav(Json)" on eSpeak NG, this platform's speech engine, and "/TextToMp3(Json)"
// through the outside text-to-speech service and its token service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/HttpRequestContext.h"
#include "service/RequestBudget.h"

// The engine's voices as the routes number them: Mandarin ("cmn") first, then eSpeak NG's order.
std::vector<std::string> SpeechVoiceNames();

// The WAV of text spoken with the voice at index voiceIndex: PCM, 2 channels, 8,000 Hz, 8 bits. One engine
// serves the process and is not re-entrant: calls wait their turn. Throws "List index out of bounds (n)"
// for an index without a voice. The samples are charged to the budget as the engine makes them and the
// WAV to charge, which holds it on return; nullopt, the synthesis stopped, when either would pass it.
std::optional<std::string> SpeakToWav(const std::string& text, int voiceIndex, BudgetCharge& charge);

// 16-bit mono at fromRate, low-pass filtered and resampled to 8,000 Hz 8-bit unsigned, the same sample in
// both channels, appended to out; ResampledBytes is how many bytes that appends.
size_t ResampledBytes(size_t samples, int fromRate);
void AppendResampledTo8kStereo8(std::string& out, const std::vector<int16_t>& samples, int fromRate);
// The 44-byte header of a PCM WAV: 2 channels, 8,000 Hz, 16,000 bytes/s, block 2, 8 bits.
std::string WavHeader8kStereo8(uint32_t dataBytes);

// The refusal of a "Text" longer than QvHttpLimits::maxSpeechTextBytes.
std::string SpeechTextTooLongText();

int HandleTextToWav(THttpServerRequest& ctx, RequestParams& params);      // "/TextToWav"
int HandleTextToWavJson(THttpServerRequest& ctx, RequestParams& params);  // "/TextToWavJson"
int HandleTextToMp3(THttpServerRequest& ctx, RequestParams& params);      // "/TextToMp3"
int HandleTextToMp3Json(THttpServerRequest& ctx, RequestParams& params);  // "/TextToMp3Json"
