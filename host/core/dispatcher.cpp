/*
 * Answers host calls from the page. ParseMessage turns the message into a command name and an
 * argument object; Call checks the name against the granted lists and passes it to CallFs,
 * CallShortcut, CallWindow or a launcher function. Args reads the typed arguments. Service calls
 * that can fail return a text, where empty means success, and Ok and Err turn the outcome into a
 * CallResult.
 */
#include "dispatcher.h"

#include <array>
#include <cmath>


using nlohmann::json;

namespace wobblet {
namespace {

// These four lists decide what is granted and which handler runs. The last command of a handler
// has no test of its own, so a name added here without a branch would run that one: here,
// OpenTwitchActivation. Each array size must match its names, since a spare element would be an
// empty name and grant the empty command.
constexpr std::array<std::string_view, 3> kHostCommands{"open_export_folder", "open_twitch_activation",
                                                        "open_google_cloud_console"};
constexpr std::array<std::string_view, 8> kFsCommands{"fs_mkdir",      "fs_read_dir",         "fs_read_text_file",
                                                      "fs_read_file",  "fs_write_file",       "fs_write_text_file",
                                                      "fs_exists",     "fs_remove"};
constexpr std::array<std::string_view, 4> kShortcutCommands{"shortcut_register", "shortcut_unregister",
                                                            "shortcut_unregister_all", "shortcut_is_registered"};
constexpr std::array<std::string_view, 8> kWindowCommands{
    "window_inner_size", "window_scale_factor", "window_is_resizable", "window_is_maximized",
    "window_maximize",   "window_unmaximize",   "window_set_size",     "window_set_resizable"};

template <size_t N>
bool In(const std::array<std::string_view, N>& list, std::string_view c) {
  for (auto s : list) {
    if (s == c) return true;
  }
  return false;
}

CallResult Ok(json value = nullptr) { return {true, std::move(value), {}}; }
CallResult Err(std::string text) { return {false, nullptr, std::move(text)}; }

// Typed argument access with the error text the page sees.
class Args {
 public:
  // Keeps a view and a reference, so the command and the arguments must outlive this object.
  Args(std::string_view command, const json& args) : command_(command), args_(args) {}
  // JSON null counts as missing. A missing optional argument succeeds and leaves *out alone, so
  // the caller's starting value is the default.
  bool Text(const char* name, std::string* out, std::string* error, bool optional = false) const {
    auto it = args_.find(name);
    if (it == args_.end() || it->is_null()) {
      if (optional) return true;
      return Bad(name, "is missing", error);
    }
    if (!it->is_string()) return Bad(name, "must be text", error);
    *out = it->get<std::string>();
    return true;
  }
  bool Bool(const char* name, bool* out, std::string* error) const {
    auto it = args_.find(name);
    if (it == args_.end() || it->is_null()) return true;  // keeps the default
    if (!it->is_boolean()) return Bad(name, "must be true or false", error);
    *out = it->get<bool>();
    return true;
  }
  // Unlike Bool, this has no default: a missing number is an error.
  bool Number(const char* name, double* out, std::string* error) const {
    auto it = args_.find(name);
    if (it == args_.end() || !it->is_number()) return Bad(name, "must be a number", error);
    const double v = it->get<double>();
    if (!std::isfinite(v)) return Bad(name, "must be a finite number", error);
    *out = v;
    return true;
  }
  // Appends to *out, which may hold the first few texts when a later element fails. An empty list
  // is accepted.
  bool TextList(const char* name, std::vector<std::string>* out, std::string* error) const {
    auto it = args_.find(name);
    if (it == args_.end() || !it->is_array()) return Bad(name, "must be a list of texts", error);
    for (const auto& v : *it) {
      if (!v.is_string()) return Bad(name, "must be a list of texts", error);
      out->push_back(v.get<std::string>());
    }
    return true;
  }

 private:
  // Returns false so that the readers above can report and fail in one statement; error must not
  // be null.
  bool Bad(const char* name, const char* what, std::string* error) const {
    *error = "Invalid arguments for " + std::string(command_) + ": " + name + " " + what;
    return false;
  }
  std::string_view command_;
  const json& args_;
};

// Walks the text one character at a time, checking that each lead byte is followed by the number
// of continuation bytes it announces.
bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // n is the number of bytes that must follow: 0xC3 >> 5 is 6, so 1; 0xE2 >> 4 is 14, so 2; 0xF0
    // >> 3 is 30, so 3. A lone continuation byte such as 0x80 fits no case and gets SIZE_MAX.
    const size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : SIZE_MAX;
    // The character takes n + 1 bytes, so n must be less than what is left: a final 0xC3 has n = 1
    // with 1 byte left and is refused.
    if (n == SIZE_MAX || n >= s.size() - i) return false;
    for (size_t k = 1; k <= n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    }
    i += n + 1;
  }
  return true;
}

}  // namespace

bool Dispatcher::IsGranted(std::string_view c) {
  return In(kHostCommands, c) || In(kFsCommands, c) || In(kShortcutCommands, c) || In(kWindowCommands, c);
}

// True for the commands that Call passes to CallFs, which uses the file service and the scopes but
// not the window, the shortcuts or the launcher.
bool Dispatcher::IsThreadSafe(std::string_view c) { return In(kFsCommands, c); }

bool Dispatcher::ParseMessage(std::string_view message, std::string* command, json* args, std::string* error) {
  // The last argument turns exceptions off, so bad JSON comes back as a discarded value.
  json msg = json::parse(message, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) {
    *error = "Malformed host call";
    return false;
  }
  auto c = msg.find("command");
  if (c == msg.end() || !c->is_string()) {
    *error = "Malformed host call: no command";
    return false;
  }
  *command = c->get<std::string>();
  auto a = msg.find("args");
  // Missing or null arguments become an empty object, so the handlers can look names up without
  // checking the type. A call that needs a path then fails with "path is missing".
  if (a == msg.end() || a->is_null()) {
    *args = json::object();
  } else if (a->is_object()) {
    *args = *a;
  } else {
    *error = "Malformed host call: arguments must be a record";
    return false;
  }
  return true;
}

CallResult Dispatcher::Call(std::string_view command, const json& args) {
  // Must come first: the code below takes any name outside the other three lists for a host
  // command.
  if (!IsGranted(command)) return Err("Command “" + std::string(command) + "” is not allowed");
  if (In(kFsCommands, command)) return CallFs(command, args);
  if (In(kShortcutCommands, command)) return CallShortcut(command, args);
  if (In(kWindowCommands, command)) return CallWindow(command, args);

  if (!services_.launcher) return Err("Opening programs is unavailable");
  std::string error;
  if (command == "open_export_folder") {
    error = OpenExportFolder(services_.scopes.documents, *services_.launcher);
  } else if (command == "open_google_cloud_console") {
    error = OpenGoogleCloudConsole(*services_.launcher);
  } else {
    Args a(command, args);
    std::string url, browser;
    if (!a.Text("url", &url, &error) || !a.Text("browser", &browser, &error, true)) return Err(error);
    error = OpenTwitchActivation(url, browser, *services_.launcher);
  }
  // OpenExportFolder and its siblings return an empty text on success.
  return error.empty() ? Ok() : Err(error);
}

CallResult Dispatcher::CallFs(std::string_view command, const json& args) {
  Args a(command, args);
  std::string path, baseName, error;
  if (!a.Text("path", &path, &error) || !a.Text("base", &baseName, &error)) return Err(error);
  const auto base = ParseBaseDir(baseName);
  if (!base) return Err("Unknown base folder “" + baseName + "”: use AppData or Document");
  // Removing a link removes the link, never what it points to.
  if (!services_.files) return Err("The file system is unavailable");
  FileSystem& files = *services_.files;
  // From here on the file calls get the resolved *scoped; the page's own path serves only for
  // messages.
  const auto scoped = ResolveScoped(services_.scopes, *base, path, &error, command != "fs_remove");
  if (!scoped) return Err(error);

  if (command == "fs_exists") return Ok(files.Exists(*scoped));
  if (command == "fs_mkdir") {
    // Bool leaves this untouched when the argument is absent, so making folders is recursive by
    // default, while removing below is not.
    bool recursive = true;
    if (!a.Bool("recursive", &recursive, &error)) return Err(error);
    error = files.MakeDir(*scoped, recursive);
    return error.empty() ? Ok() : Err(error);
  }
  if (command == "fs_remove") {
    bool recursive = false;
    if (!a.Bool("recursive", &recursive, &error)) return Err(error);
    error = files.Remove(*scoped, recursive);
    return error.empty() ? Ok() : Err(error);
  }
  if (command == "fs_read_dir") {
    std::vector<DirEntryInfo> entries;
    error = files.ReadDir(*scoped, &entries);
    if (!error.empty()) return Err(error);
    // Starts as an array so that an empty folder gives [] and not null.
    json list = json::array();
    for (const auto& e : entries) {
      list.push_back({{"name", e.name}, {"isDirectory", e.isDirectory}, {"isFile", e.isFile},
                      {"isSymlink", e.isSymlink}});
    }
    return Ok(std::move(list));
  }
  if (command == "fs_read_file" || command == "fs_read_text_file") {
    std::vector<uint8_t> bytes;
    error = files.ReadFile(*scoped, &bytes);
    if (!error.empty()) return Err(error);
    if (command == "fs_read_file") return Ok(Base64Encode(bytes.data(), bytes.size()));
    std::string text(bytes.begin(), bytes.end());
    // The text goes back as a JSON string, which has to be UTF-8; other content can be read
    // through fs_read_file.
    if (!ValidUtf8(text)) return Err("File is not UTF-8 text: " + path);
    return Ok(std::move(text));
  }
  // fs_write_file, fs_write_text_file
  std::vector<uint8_t> bytes;
  if (command == "fs_write_file") {
    std::string data;
    if (!a.Text("data", &data, &error)) return Err(error);
    // Decoding comes before WriteFile, so bad data is reported without touching the file.
    if (!Base64Decode(data, &bytes)) return Err("Invalid arguments for fs_write_file: data is not base64");
  } else {
    std::string text;
    if (!a.Text("text", &text, &error)) return Err(error);
    bytes.assign(text.begin(), text.end());
  }
  error = files.WriteFile(*scoped, bytes);
  return error.empty() ? Ok() : Err(error);
}

CallResult Dispatcher::CallShortcut(std::string_view command, const json& args) {
  if (!services_.shortcuts) return Err("System-wide shortcuts are unavailable");
  Args a(command, args);
  std::string error;
  // Handled before any argument is read, as this command takes none.
  if (command == "shortcut_unregister_all") {
    services_.shortcuts->UnregisterAll();
    return Ok();
  }
  if (command == "shortcut_is_registered") {
    std::string text;
    if (!a.Text("shortcut", &text, &error)) return Err(error);
    return Ok(services_.shortcuts->IsRegistered(text));
  }
  std::vector<std::string> texts;
  if (!a.TextList("shortcuts", &texts, &error)) return Err(error);
  error = command == "shortcut_register" ? services_.shortcuts->Register(texts) : services_.shortcuts->Unregister(texts);
  return error.empty() ? Ok() : Err(error);
}

CallResult Dispatcher::CallWindow(std::string_view command, const json& args) {
  WindowControl* w = services_.window;
  if (!w) return Err("The window is unavailable");
  Args a(command, args);
  std::string error;
  // A scale of zero or less becomes 1, which keeps the division for physical sizes below valid.
  const double scale = w->ScaleFactor() > 0 ? w->ScaleFactor() : 1.0;
  if (command == "window_scale_factor") return Ok(scale);
  if (command == "window_inner_size") {
    int width = 0, height = 0;
    w->InnerSizeLogical(&width, &height);
    // Reports physical pixels, computed from the logical size: 1440 by 900 at scale 1.5 gives 2160
    // by 1350.
    return Ok(json{{"width", static_cast<int>(std::lround(width * scale))},
                   {"height", static_cast<int>(std::lround(height * scale))}});
  }
  if (command == "window_is_resizable") return Ok(w->IsResizable());
  if (command == "window_is_maximized") return Ok(w->IsMaximized());
  if (command == "window_maximize") {
    w->Maximize();
    return Ok();
  }
  if (command == "window_unmaximize") {
    w->Unmaximize();
    return Ok();
  }
  if (command == "window_set_resizable") {
    // Checked by hand because Args::Bool accepts a missing value, and here there is no default to
    // fall back on.
    auto it = args.find("resizable");
    if (it == args.end() || !it->is_boolean()) {
      return Err("Invalid arguments for window_set_resizable: resizable must be true or false");
    }
    w->SetResizable(it->get<bool>());
    return Ok();
  }
  // window_set_size
  double width = 0, height = 0;
  std::string unit = "logical";
  // Stops at the first bad argument, so error names that one.
  if (!a.Number("width", &width, &error) || !a.Number("height", &height, &error) ||
      !a.Text("unit", &unit, &error, true)) {
    return Err(error);
  }
  if (unit != "logical" && unit != "physical") {
    return Err("Invalid arguments for window_set_size: unit must be logical or physical");
  }
  // The window takes logical sizes: a physical width of 2880 at scale 2 becomes 1440.
  if (unit == "physical") {
    width /= scale;
    height /= scale;
  }
  // Limits the value before rounding, so the cast to int cannot overflow: 0 becomes 1 and 99999
  // becomes 32768.
  const auto clamp = [](double v) { return static_cast<int>(std::lround(std::min(std::max(v, 1.0), 32768.0))); };
  w->SetInnerSizeLogical(clamp(width), clamp(height));
  return Ok();
}

std::string Base64Encode(const uint8_t* data, size_t size) {
  static constexpr char kTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of 3 bytes gives 4 characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < size; i += 3) {
    const uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    // v has 24 bits, so the top 6 need no mask.
    out += kTable[v >> 18];
    out += kTable[(v >> 12) & 63];
    out += kTable[(v >> 6) & 63];
    out += kTable[v & 63];
  }
  // One or two bytes are left over. The single byte 0x4D gives v = 0x4D0000, the indexes 19 and
  // 16, and so "TQ=="; two bytes give three characters and one equals sign.
  if (i < size) {
    const uint32_t v = (data[i] << 16) | (i + 1 < size ? data[i + 1] << 8 : 0);
    out += kTable[v >> 18];
    out += kTable[(v >> 12) & 63];
    out += i + 1 < size ? kTable[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Accepts only full groups of four, with no spaces or line breaks. Empty text succeeds with no
// bytes, so fs_write_file can write an empty file. After a failure *out may hold the groups
// decoded so far.
bool Base64Decode(std::string_view text, std::vector<uint8_t>* out) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return false;
  out->clear();
  out->reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding may stand only in the last two places of the last group; it counts as zero bits.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // Nothing but padding may follow padding, so "TQ=A" is refused.
      if (pad > 0) return false;
      v[k] = value(c);
      if (v[k] < 0) return false;
    }
    const uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out->push_back(static_cast<uint8_t>(n >> 16));
    // Each padding sign takes away one output byte: "TQ==" has pad = 2 and gives only 0x4D.
    if (pad < 2) out->push_back(static_cast<uint8_t>((n >> 8) & 255));
    if (pad < 1) out->push_back(static_cast<uint8_t>(n & 255));
  }
  return true;
}

}  // namespace wobblet
