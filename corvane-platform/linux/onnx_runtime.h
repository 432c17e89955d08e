// The loaded ONNX Runtime (once per process) and a model session over it. Internal to the
// platform layer. Sessions are used by one thread at a time (the engine slot's holder).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "corvane/platform/ppocr_engine.h"
#include "onnx_runtime_api.h"

namespace corvane::platform {

struct OnnxRuntime {
    void* library = nullptr;
    const ort::OrtApi* api = nullptr;
    ort::OrtEnv* env = nullptr;
    ort::OrtMemoryInfo* cpu_memory = nullptr;
    std::string version;
};

// The runtime, loaded on first call; a failure is kept (its text, without kind) until reset.
std::expected<const OnnxRuntime*, std::string> onnx_runtime();

// The text of a status, which is released.
std::string take_status_message(const OnnxRuntime& rt, ort::OrtStatus* status);

struct FloatTensor {
    std::vector<std::int64_t> shape;
    std::vector<float> values;
};

class OnnxSession {
public:
    // Opens a model file with `threads` intra-op threads and the highest graph optimisation.
    static std::expected<OnnxSession, std::string> open(const OnnxRuntime& rt, const std::filesystem::path& model,
                                                        int threads);
    OnnxSession(OnnxSession&& other) noexcept;
    OnnxSession& operator=(OnnxSession&&) = delete;
    OnnxSession(const OnnxSession&) = delete;
    ~OnnxSession();

    // Feeds the first input with `input` of `shape`, returns the first output as floats.
    std::expected<FloatTensor, std::string> run(std::vector<float>& input, const std::vector<std::int64_t>& shape);

private:
    OnnxSession(const OnnxRuntime& rt, ort::OrtSession* session) : m_rt(&rt), m_session(session) {}
    const OnnxRuntime* m_rt;
    ort::OrtSession* m_session;
    std::string m_input_name;
    std::string m_output_name;
};

}  // namespace corvane::platform
