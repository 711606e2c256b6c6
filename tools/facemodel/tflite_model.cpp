/*
 * Reads a TFLite flatbuffer into plain structs, and extends one by building a new root with its
 * lists and putting that in front of the old bytes. Reading and rewriting both begin in parse,
 * which checks the identifier and gathers the byte positions of the tables; those positions go
 * back to the same reader or into the builder as Ref::old. The rewrite works from the leaves up,
 * since a table can only refer to children that are already built. New entries go behind the old
 * ones in each index space, so index numbers stored in old tables keep their meaning. The last
 * part writes and reads the small "M001" flatbuffer that a model carries as an ordinary buffer,
 * found through a named metadata entry.
 */
#include "tflite_model.h"

#include <cstring>

namespace facemodel {
namespace {

// Field ids of the TFLite model schema (schema version 3).
namespace model_f {
constexpr int kVersion = 0, kOperatorCodes = 1, kSubgraphs = 2, kDescription = 3, kBuffers = 4,
              kMetadataBuffer = 5, kMetadata = 6;
}
namespace subgraph_f {
constexpr int kTensors = 0, kInputs = 1, kOutputs = 2, kOperators = 3, kName = 4;
}
namespace tensor_f {
constexpr int kShape = 0, kType = 1, kBuffer = 2, kName = 3;
}
namespace opcode_f {
// The ids are slots of the schema table, not a running count. Slot 1 is not used here, and closing
// the gap would make the version read another field.
constexpr int kDeprecatedBuiltin = 0, kVersion = 2, kBuiltin = 3;
}
namespace op_f {
constexpr int kOpcodeIndex = 0, kInputs = 1, kOutputs = 2, kOptionsType = 3, kOptions = 4;
}
namespace buffer_f {
constexpr int kData = 0;
}
namespace metadata_f {
constexpr int kName = 0, kBuffer = 1;
}

constexpr char kMetadataName[] = "TFLITE_METADATA";

// Byte positions of tables within the model given to parse, so they mean nothing with other bytes.
// tensors and operators belong to the first subgraph; the other lists belong to the model as a
// whole.
struct Parsed {
  size_t model = 0, subgraph = 0;
  std::vector<size_t> opcodes, subgraphs, buffers, metadata, tensors, operators;
};

std::vector<size_t> tableVector(const FbReader& r, size_t vec) {
  std::vector<size_t> out(r.vecLen(vec));
  for (size_t i = 0; i < out.size(); ++i) out[i] = r.vecTable(vec, i);
  return out;
}

// Every entry point that takes a model goes through here. The identifier occupies bytes 4 to 7,
// behind the four-byte root offset, so the length has to be tested before memcmp looks at it.
Parsed parse(const FbReader& r) {
  if (r.size() < 8 || std::memcmp(r.data() + 4, "TFL3", 4) != 0)
    throw FormatError("not a TFLite model (file identifier TFL3 missing)");
  Parsed p;
  p.model = r.root();
  p.opcodes = tableVector(r, r.fieldRef(p.model, model_f::kOperatorCodes));
  p.subgraphs = tableVector(r, r.fieldRef(p.model, model_f::kSubgraphs));
  p.buffers = tableVector(r, r.fieldRef(p.model, model_f::kBuffers));
  p.metadata = tableVector(r, r.fieldRef(p.model, model_f::kMetadata));
  // The tensor and operator lists below come from subgraph 0, so a model without one has to be
  // turned away before the index.
  if (p.subgraphs.empty()) throw FormatError("TFLite model has no subgraph");
  p.subgraph = p.subgraphs[0];
  p.tensors = tableVector(r, r.fieldRef(p.subgraph, subgraph_f::kTensors));
  p.operators = tableVector(r, r.fieldRef(p.subgraph, subgraph_f::kOperators));
  // Weights live at the end of the file: a cut-off model shows here.
  for (size_t b : p.buffers) {
    size_t data = r.fieldRef(b, buffer_f::kData);
    // Asking for the last byte tests the whole payload: with 100 bytes, element 99 must still lie
    // in the file. An empty buffer has no last element, and len - 1 would wrap around in unsigned
    // arithmetic, so it is skipped.
    if (uint32_t len = r.vecLen(data)) r.vecElem(data, len - 1, 1);
  }
  return p;
}

}  // namespace

// Flatbuffers may leave out a scalar that equals its default, so each scalar is read with a
// fallback value.
ModelInfo readModel(const std::vector<uint8_t>& model) {
  FbReader r(model.data(), model.size());
  Parsed p = parse(r);
  ModelInfo info;
  info.version = r.fieldScalar<uint32_t>(p.model, model_f::kVersion, 0);
  info.subgraph_count = p.subgraphs.size();
  info.operator_count = p.operators.size();
  info.buffer_count = p.buffers.size();
  for (size_t t : p.tensors) {
    TensorInfo ti;
    ti.name = r.str(r.fieldRef(t, tensor_f::kName));
    ti.shape = r.intVector(r.fieldRef(t, tensor_f::kShape));
    ti.type = r.fieldScalar<uint8_t>(t, tensor_f::kType, 0);
    ti.buffer = r.fieldScalar<uint32_t>(t, tensor_f::kBuffer, 0);
    info.tensors.push_back(std::move(ti));
  }
  info.inputs = r.intVector(r.fieldRef(p.subgraph, subgraph_f::kInputs));
  info.outputs = r.intVector(r.fieldRef(p.subgraph, subgraph_f::kOutputs));
  for (size_t oc : p.opcodes) {
    // A builtin code can sit in two fields. The old one is a signed byte and stops at 127; larger
    // codes are in the newer field, while older files have only the byte. Taking the larger value
    // covers both: 9 with nothing in the new field gives 9, and 127 with 150 gives 150.
    int32_t code = r.fieldScalar<int32_t>(oc, opcode_f::kBuiltin, 0);
    int32_t old = r.fieldScalar<int8_t>(oc, opcode_f::kDeprecatedBuiltin, 0);
    info.opcodes.push_back(code > old ? code : old);
  }
  for (size_t m : p.metadata) info.metadata_names.push_back(r.str(r.fieldRef(m, metadata_f::kName)));
  return info;
}

// Parses the given bytes afresh and uses none of the struct's own fields, so the result depends on
// model alone. The first entry with the name decides. An empty result means either that no entry
// matched or that its buffer holds no data.
std::vector<uint8_t> ModelInfo::metadata(const std::vector<uint8_t>& model, const std::string& name) const {
  FbReader r(model.data(), model.size());
  Parsed p = parse(r);
  for (size_t m : p.metadata) {
    if (r.str(r.fieldRef(m, metadata_f::kName)) != name) continue;
    uint32_t index = r.fieldScalar<uint32_t>(m, metadata_f::kBuffer, 0);
    // The index comes from the file, so it is checked before it selects a buffer.
    if (index >= p.buffers.size()) throw FormatError("model metadata refers to a missing buffer");
    size_t data = r.fieldRef(p.buffers[index], buffer_f::kData);
    uint32_t len = r.vecLen(data);
    if (!len) return {};
    // Both ends of the payload go through the reader before iterators are made from them. Ten
    // bytes starting at 200 cover 200 to 209, and the copy ends before 210.
    size_t start = r.vecElem(data, 0, 1);
    r.vecElem(data, len - 1, 1);
    return std::vector<uint8_t>(model.begin() + static_cast<ptrdiff_t>(start),
                                model.begin() + static_cast<ptrdiff_t>(start + len));
  }
  return {};
}

// Indices in the edit count the original tensors first. With 100 originals and two new tensors,
// the new ones are 100 and 101 and tensor_count is 102. A bad index in the edit is the caller's
// error and throws logic_error; a bad model throws FormatError.
std::vector<uint8_t> rewriteModel(const std::vector<uint8_t>& original, const ModelEdit& edit) {
  FbReader r(original.data(), original.size());
  Parsed p = parse(r);
  const int32_t tensor_base = static_cast<int32_t>(p.tensors.size());
  const uint32_t buffer_base = static_cast<uint32_t>(p.buffers.size());
  const int32_t tensor_count = tensor_base + static_cast<int32_t>(edit.tensors.size());
  for (const NewOp& op : edit.ops) {
    // TFLite marks an omitted optional input with -1, so inputs may hold it. Outputs must name a
    // real tensor.
    for (int32_t t : op.inputs)
      if (t < -1 || t >= tensor_count) throw std::logic_error("new operator input out of range");
    for (int32_t t : op.outputs)
      if (t < 0 || t >= tensor_count) throw std::logic_error("new operator output out of range");
  }
  for (int32_t t : edit.outputs)
    if (t < 0 || t >= tensor_count) throw std::logic_error("new subgraph output out of range");

  FbBuilder b;

  // Buffers: the big payloads first, so they sit right in front of the original bytes.
  std::vector<Ref> new_buffers;
  for (const NewBuffer& nb : edit.buffers) {
    Ref data = b.bytesVector(nb.data.data(), nb.data.size(), 1, 64);
    new_buffers.push_back(b.table({Field::to(buffer_f::kData, data)}));
  }
  // Stays a default Ref when the edit has no metadata; it is only used further down under the same
  // condition.
  Ref metadata_buffer{};
  if (!edit.tflite_metadata.empty()) {
    Ref data = b.bytesVector(edit.tflite_metadata.data(), edit.tflite_metadata.size(), 1, 16);
    metadata_buffer = b.table({Field::to(buffer_f::kData, data)});
  }

  // Tensors.
  std::vector<Ref> new_tensors;
  for (const NewTensor& nt : edit.tensors) {
    Ref shape = b.scalarVector(nt.shape);
    Ref name = b.string(nt.name);
    // Without constant data the tensor points at buffer 0, which TFLite keeps empty by convention.
    // New buffers are numbered behind the originals: with 40 of those, new_buffer 1 becomes 41.
    uint32_t buffer = nt.new_buffer < 0 ? 0 : buffer_base + static_cast<uint32_t>(nt.new_buffer);
    if (nt.new_buffer >= static_cast<int>(edit.buffers.size())) throw std::logic_error("tensor buffer out of range");
    new_tensors.push_back(b.table({Field::to(tensor_f::kShape, shape), Field::u8(tensor_f::kType, nt.type),
                                   Field::u32(tensor_f::kBuffer, buffer), Field::to(tensor_f::kName, name)}));
  }

  // Operator codes: reuse an original one with the same builtin and version when there is one.
  std::vector<Ref> opcode_refs;
  // Runs parallel to opcode_refs: entry k describes the code at index k, so anything added to one
  // must be added to the other.
  std::vector<std::pair<int32_t, int32_t>> opcode_keys;
  for (size_t oc : p.opcodes) {
    opcode_refs.push_back(Ref::old(oc));
    int32_t code = r.fieldScalar<int32_t>(oc, opcode_f::kBuiltin, 0);
    int32_t old = r.fieldScalar<int8_t>(oc, opcode_f::kDeprecatedBuiltin, 0);
    // This must derive the code in the same way as readModel. A missing version counts as 1, the
    // schema's default.
    opcode_keys.emplace_back(code > old ? code : old, r.fieldScalar<int32_t>(oc, opcode_f::kVersion, 1));
  }
  std::vector<uint32_t> op_opcode;
  for (const NewOp& op : edit.ops) {
    std::pair<int32_t, int32_t> key{op.builtin, op.version};
    size_t k = 0;
    while (k < opcode_keys.size() && opcode_keys[k] != key) ++k;
    // A code that is not found is appended to both lists, so a later operator with the same key
    // shares it. With five original codes, two new operators of one new kind both get index 5.
    if (k == opcode_keys.size()) {
      opcode_refs.push_back(b.table({Field::u8(opcode_f::kDeprecatedBuiltin, static_cast<uint8_t>(op.builtin)),
                                     Field::i32(opcode_f::kVersion, op.version),
                                     Field::i32(opcode_f::kBuiltin, op.builtin)}));
      opcode_keys.push_back(key);
    }
    op_opcode.push_back(static_cast<uint32_t>(k));
  }

  // Operators.
  std::vector<Ref> op_refs;
  // TFLite runs operators in list order. Keeping the originals in front means their results exist
  // when the new operators read them.
  for (size_t o : p.operators) op_refs.push_back(Ref::old(o));
  for (size_t i = 0; i < edit.ops.size(); ++i) {
    const NewOp& op = edit.ops[i];
    Ref options{};
    if (op.options_type != kNoOptions) options = b.table(op.options);
    Ref inputs = b.scalarVector(op.inputs);
    Ref outputs = b.scalarVector(op.outputs);
    std::vector<Field> fields = {Field::u32(op_f::kOpcodeIndex, op_opcode[i]), Field::to(op_f::kInputs, inputs),
                                 Field::to(op_f::kOutputs, outputs)};
    // The options type and the options table form a flatbuffer union. They are written together or
    // not at all, as one has no meaning without the other.
    if (op.options_type != kNoOptions) {
      fields.push_back(Field::u8(op_f::kOptionsType, op.options_type));
      fields.push_back(Field::to(op_f::kOptions, options));
    }
    op_refs.push_back(b.table(fields));
  }

  // The first subgraph, rebuilt around the original tensors and operators.
  std::vector<Ref> tensor_refs;
  // The position in this list is the tensor index that operators refer to, so the originals keep
  // their places and the new ones follow in edit order.
  for (size_t t : p.tensors) tensor_refs.push_back(Ref::old(t));
  tensor_refs.insert(tensor_refs.end(), new_tensors.begin(), new_tensors.end());
  Ref tensors_vec = b.refVector(tensor_refs);
  Ref inputs_vec = Ref::old(r.fieldRef(p.subgraph, subgraph_f::kInputs));
  Ref outputs_vec = edit.outputs.empty() ? Ref::old(r.fieldRef(p.subgraph, subgraph_f::kOutputs))
                                         : b.scalarVector(edit.outputs);
  Ref ops_vec = b.refVector(op_refs);
  std::vector<Field> sg_fields = {Field::to(subgraph_f::kTensors, tensors_vec), Field::to(subgraph_f::kInputs, inputs_vec),
                                  Field::to(subgraph_f::kOutputs, outputs_vec), Field::to(subgraph_f::kOperators, ops_vec)};
  // The reader gives 0 for an absent field, so the name is carried over only if the model has one.
  if (size_t name = r.fieldRef(p.subgraph, subgraph_f::kName)) sg_fields.push_back(Field::to(subgraph_f::kName, Ref::old(name)));
  Ref subgraph = b.table(sg_fields);

  // The rebuilt subgraph takes place 0 and the others keep their numbers. Their own references to
  // buffers and operator codes still hold because those lists only grow at the end.
  std::vector<Ref> subgraph_refs = {subgraph};
  for (size_t i = 1; i < p.subgraphs.size(); ++i) subgraph_refs.push_back(Ref::old(p.subgraphs[i]));

  std::vector<Ref> buffer_refs;
  for (size_t bt : p.buffers) buffer_refs.push_back(Ref::old(bt));
  buffer_refs.insert(buffer_refs.end(), new_buffers.begin(), new_buffers.end());

  std::vector<Ref> metadata_refs;
  for (size_t m : p.metadata) {
    // Only the entry is dropped. The buffer it pointed to stays in the list, since removing it
    // would shift every later buffer index.
    bool replaced = !edit.tflite_metadata.empty() && r.str(r.fieldRef(m, metadata_f::kName)) == kMetadataName;
    if (!replaced) metadata_refs.push_back(Ref::old(m));
  }
  if (!edit.tflite_metadata.empty()) {
    // Taken before the push and after the new buffers are in: 40 originals and 3 new buffers give
    // the metadata index 43.
    uint32_t index = static_cast<uint32_t>(buffer_refs.size());
    buffer_refs.push_back(metadata_buffer);
    Ref name = b.string(kMetadataName);
    metadata_refs.push_back(b.table({Field::to(metadata_f::kName, name), Field::u32(metadata_f::kBuffer, index)}));
  }

  Ref opcodes_vec = b.refVector(opcode_refs);
  Ref subgraphs_vec = b.refVector(subgraph_refs);
  Ref buffers_vec = b.refVector(buffer_refs);
  Ref metadata_vec = b.refVector(metadata_refs);
  std::vector<Field> model_fields = {
      Field::u32(model_f::kVersion, r.fieldScalar<uint32_t>(p.model, model_f::kVersion, 3)),
      Field::to(model_f::kOperatorCodes, opcodes_vec), Field::to(model_f::kSubgraphs, subgraphs_vec),
      Field::to(model_f::kBuffers, buffers_vec), Field::to(model_f::kMetadata, metadata_vec)};
  if (size_t d = r.fieldRef(p.model, model_f::kDescription)) model_fields.push_back(Field::to(model_f::kDescription, Ref::old(d)));
  if (size_t mb = r.fieldRef(p.model, model_f::kMetadataBuffer)) model_fields.push_back(Field::to(model_f::kMetadataBuffer, Ref::old(mb)));
  Ref model = b.table(model_fields);

  std::vector<uint8_t> out = b.finish(model, "TFL3", 64);
  // References made with Ref::old count on the original following the new part directly and in
  // full, so nothing may be inserted between the two.
  out.insert(out.end(), original.begin(), original.end());
  return out;
}

// ---------------------------------------------------------------------------------------------
// Model metadata (schema "M001")

namespace {
namespace mm_f {  // ModelMetadata
constexpr int kName = 0, kSubgraphMetadata = 3, kMinParserVersion = 7;
}
namespace sgm_f {  // SubGraphMetadata
constexpr int kInputTensorMetadata = 2;
}
namespace tm_f {  // TensorMetadata
constexpr int kName = 0, kContent = 3, kProcessUnits = 4;
}
namespace content_f {
constexpr int kPropertiesType = 0, kProperties = 1;
}
// Union tags start at 1, as flatbuffers reserve 0 for no value. A missing type, read as 0,
// therefore matches none of them.
constexpr uint8_t kImageProperties = 2;
constexpr uint8_t kColorSpaceRgb = 1;
namespace pu_f {  // ProcessUnit
constexpr int kOptionsType = 0, kOptions = 1;
}
constexpr uint8_t kNormalizationOptions = 1;
namespace norm_f {
constexpr int kMean = 0, kStd = 1;
}
}  // namespace

// Nested tables are built from the inside out, ending at the root. With mean and std_dev both
// 127.5, a pixel of 0 becomes -1 and one of 255 becomes 1.
std::vector<uint8_t> imageInputMetadata(const std::string& model_name, float mean, float std_dev) {
  FbBuilder b;
  Ref mean_vec = b.scalarVector(std::vector<float>{mean});
  Ref std_vec = b.scalarVector(std::vector<float>{std_dev});
  Ref norm = b.table({Field::to(norm_f::kMean, mean_vec), Field::to(norm_f::kStd, std_vec)});
  Ref unit = b.table({Field::u8(pu_f::kOptionsType, kNormalizationOptions), Field::to(pu_f::kOptions, norm)});
  Ref units = b.refVector({unit});
  Ref image = b.table({Field::u8(0, kColorSpaceRgb)});
  Ref content = b.table({Field::u8(content_f::kPropertiesType, kImageProperties), Field::to(content_f::kProperties, image)});
  Ref tname = b.string("image");
  Ref tensor = b.table({Field::to(tm_f::kName, tname), Field::to(tm_f::kContent, content), Field::to(tm_f::kProcessUnits, units)});
  // Entries line up with the subgraph's inputs by position, so this single one describes input 0,
  // the one readInputNormalization looks at.
  Ref inputs = b.refVector({tensor});
  Ref subgraph = b.table({Field::to(sgm_f::kInputTensorMetadata, inputs)});
  Ref subgraphs = b.refVector({subgraph});
  Ref name = b.string(model_name);
  Ref parser = b.string("1.0.0");
  Ref root = b.table({Field::to(mm_f::kName, name), Field::to(mm_f::kSubgraphMetadata, subgraphs),
                      Field::to(mm_f::kMinParserVersion, parser)});
  return b.finish(root, "M001", 16);
}

// Wrong identifiers and empty lists on the way down are not errors: they return with present still
// false. Each list is checked for length before its element 0 is taken.
Normalization readInputNormalization(const std::vector<uint8_t>& metadata) {
  Normalization n;
  if (metadata.size() < 8 || std::memcmp(metadata.data() + 4, "M001", 4) != 0) return n;
  FbReader r(metadata.data(), metadata.size());
  size_t sgs = r.fieldRef(r.root(), mm_f::kSubgraphMetadata);
  if (!r.vecLen(sgs)) return n;
  size_t inputs = r.fieldRef(r.vecTable(sgs, 0), sgm_f::kInputTensorMetadata);
  if (!r.vecLen(inputs)) return n;
  size_t units = r.fieldRef(r.vecTable(inputs, 0), tm_f::kProcessUnits);
  for (uint32_t i = 0; i < r.vecLen(units); ++i) {
    size_t unit = r.vecTable(units, i);
    // A tensor can carry several process units. Other kinds are passed over and the first
    // normalization decides.
    if (r.fieldScalar<uint8_t>(unit, pu_f::kOptionsType, 0) != kNormalizationOptions) continue;
    size_t opts = r.fieldRef(unit, pu_f::kOptions);
    size_t mean = r.fieldRef(opts, norm_f::kMean), sd = r.fieldRef(opts, norm_f::kStd);
    // Both values are needed. Only element 0 of each is read, so further per-channel values have
    // no effect on the result.
    if (r.vecLen(mean) < 1 || r.vecLen(sd) < 1) return n;
    n.present = true;
    n.mean = r.scalar<float>(r.vecElem(mean, 0, 4));
    n.std_dev = r.scalar<float>(r.vecElem(sd, 0, 4));
    return n;
  }
  return n;
}

}  // namespace facemodel
