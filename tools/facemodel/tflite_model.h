// Reading a TFLite model and rewriting it with extra tensors, operators, buffers and metadata.
// The rewrite puts new flatbuffer tables in front of the original bytes, which stay untouched:
// every original offset stays valid, so the original graph is reused as is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flatbuf.h"

namespace facemodel {

// TFLite enum values used here.
enum TensorType : uint8_t { kFloat32 = 0, kFloat16 = 1, kInt32 = 2, kUInt8 = 3 };
enum BuiltinOp : int32_t { kOpConcatenation = 2, kOpDequantize = 6, kOpFullyConnected = 9 };
enum BuiltinOptionsType : uint8_t { kNoOptions = 0, kFullyConnectedOptions = 8, kConcatenationOptions = 10 };

struct TensorInfo {
  std::string name;
  std::vector<int32_t> shape;
  uint8_t type = 0;
  uint32_t buffer = 0;
  int64_t elements() const {
    int64_t n = 1;
    for (int32_t d : shape) n *= d;
    return n;
  }
};

struct ModelInfo {
  uint32_t version = 0;
  size_t subgraph_count = 0;
  size_t operator_count = 0;
  size_t buffer_count = 0;
  std::vector<TensorInfo> tensors;  // of the first subgraph
  std::vector<int32_t> inputs, outputs;
  std::vector<int32_t> opcodes;     // builtin code per operator code
  std::vector<std::string> metadata_names;
  std::vector<uint8_t> metadata(const std::vector<uint8_t>& model, const std::string& name) const;
};

ModelInfo readModel(const std::vector<uint8_t>& model);

struct NewTensor {
  std::string name;
  std::vector<int32_t> shape;
  uint8_t type = kFloat32;
  int new_buffer = -1;  // index into ModelEdit::buffers, or -1 for an activation (empty buffer)
};

struct NewBuffer {
  std::vector<uint8_t> data;
};

struct NewOp {
  int32_t builtin = 0;
  int32_t version = 1;
  std::vector<int32_t> inputs, outputs;  // tensor indices (originals first, then new tensors)
  uint8_t options_type = kNoOptions;
  std::vector<Field> options;            // fields of the options table
};

struct ModelEdit {
  std::vector<NewBuffer> buffers;
  std::vector<NewTensor> tensors;  // indices continue after the original tensors
  std::vector<NewOp> ops;          // run after the original operators
  std::vector<int32_t> outputs;    // new subgraph outputs; empty keeps the original ones
  std::vector<uint8_t> tflite_metadata;  // "TFLITE_METADATA" flatbuffer, replaces any present
};

std::vector<uint8_t> rewriteModel(const std::vector<uint8_t>& original, const ModelEdit& edit);

// Minimal model metadata for an image input: RGB, normalised as (value - mean) / std.
std::vector<uint8_t> imageInputMetadata(const std::string& model_name, float mean, float std_dev);

struct Normalization {
  bool present = false;
  float mean = 0, std_dev = 0;
};
// Reads back the first input's normalisation from a "TFLITE_METADATA" flatbuffer.
Normalization readInputNormalization(const std::vector<uint8_t>& metadata);

}  // namespace facemodel
