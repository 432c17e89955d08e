// The loaded engine as the slot holds it. Internal to the platform layer.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "onnx_runtime.h"

namespace corvane::platform {

struct PpocrEngine {
    std::filesystem::path model_dir;
    OnnxSession detection;
    OnnxSession recognition;
    std::optional<OnnxSession> classification;
    std::vector<std::string> dictionary;
};

// Detection, cropping, classification, recognition and ordering of one image (a tile), with the
// slot held by the caller. Only the detection stage fails the call.
PpocrOutcome<std::vector<OcrTextBlock>> ppocr_pipeline(PpocrEngine& engine, const RgbaFrame& image,
                                                       std::int32_t offset_x, std::int32_t offset_y);

}  // namespace corvane::platform
