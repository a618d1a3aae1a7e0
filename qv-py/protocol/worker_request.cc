#include "qv-py/protocol/worker_request.h"

#include "qv-json/fields.h"
#include "qv-json/reader.h"
#include "qv-json/writer.h"
#include "qv-py/protocol/members.h"

namespace qv::protocol {

namespace {

constexpr std::string_view kInputWords[] = {"pandas", "arrow"};

json::Value strings(const std::vector<std::string>& items) {
  json::Array out;
  out.reserve(items.size());
  for (const auto& s : items) out.emplace_back(s);
  return out;
}

json::Value dir_id(const DirId& id) {
  return json::Object{{"dev", json::Value(static_cast<unsigned long long>(id.dev))},
                      {"ino", json::Value(static_cast<unsigned long long>(id.ino))}};
}

std::expected<DirId, std::string> read_dir_id(const json::Value& v) {
  DirId id;
  auto r = Members().required("dev", id.dev).required("ino", id.ino).read(v, "struct DirId");
  if (!r) return std::unexpected(r.error());
  return id;
}

std::expected<SandboxRequest, std::string> read_sandbox(const json::Value& v) {
  SandboxRequest s;
  auto r = Members()
               .required("read", s.read)
               .required("write", s.write)
               .required("require_landlock", s.require_landlock)
               .optional("probe", s.probe)
               .required("modules", s.modules)
               .read(v, "struct SandboxRequest");
  if (!r) return std::unexpected(r.error());
  return s;
}

std::expected<AuditConfig, std::string> read_audit(const json::Value& v) {
  AuditConfig a;
  auto r = Members()
               .required("secret", a.secret)
               .custom("fd", true,
                       [&a](const json::Value& x) -> std::expected<void, std::string> {
                         auto fd = decode_i32(x);
                         if (!fd) return std::unexpected(fd.error());
                         a.fd = *fd;
                         return {};
                       })
               .read(v, "struct AuditConfig");
  if (!r) return std::unexpected(r.error());
  return a;
}

// An optional unsigned 32-bit member: null is none.
auto optional_u32(std::optional<std::uint32_t>& out) {
  return [&out](const json::Value& v) -> std::expected<void, std::string> {
    if (v.is_null()) return {};
    auto n = decode_u32(v);
    if (!n) return std::unexpected(n.error());
    out = *n;
    return {};
  };
}

std::expected<RunLimits, std::string> read_limits(const json::Value& v) {
  RunLimits l;
  auto r = Members()
               .optional("memory", l.memory)
               .custom("threads", false, optional_u32(l.threads))
               .optional("disk", l.disk)
               .optional("bubblewrap", l.bubblewrap)
               .read(v, "struct RunLimits");
  if (!r) return std::unexpected(r.error());
  return l;
}

// A nested optional record: null or absent is none.
template <typename T, typename Read>
auto optional_record(std::optional<T>& out, Read read) {
  return [&out, read](const json::Value& v) -> std::expected<void, std::string> {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    auto r = read(v);
    if (!r) return std::unexpected(r.error());
    out = std::move(*r);
    return {};
  };
}

}  // namespace

std::string_view input_word(InputKind kind) { return kInputWords[kind == InputKind::arrow ? 1 : 0]; }

std::expected<InputKind, std::string> decode_input(const json::Value& v) {
  const std::string* word = nullptr;
  if (v.is_string()) {
    word = &v.as_string();
  } else if (v.is_object() && v.as_object().size() == 1 && v.as_object()[0].second.is_null()) {
    word = &v.as_object()[0].first;
  } else {
    return std::unexpected(json::invalid_type(v, "enum InputKind"));
  }
  if (*word == "pandas") return InputKind::pandas;
  if (*word == "arrow") return InputKind::arrow;
  return std::unexpected(json::unknown_variant(*word, kInputWords));
}

json::Value to_json(const WorkerRequest& r, bool with_audit) {
  json::Object o;
  o.push_back("root", r.root);
  o.push_back("file", r.file);
  o.push_back("source", r.source);
  o.push_back("entry", r.entry);
  o.push_back("data_path", r.data_path);
  o.push_back("out_path", r.out_path);
  o.push_back("result_path", r.result_path);
  o.push_back("site_dirs", strings(r.site_dirs));
  o.push_back("input", std::string(input_word(r.input)));
  o.push_back("params", r.params);
  o.push_back("data_sha256", r.data_sha256 ? json::Value(*r.data_sha256) : json::Value());
  if (r.sandbox) {
    o.push_back("sandbox", json::Object{{"read", strings(r.sandbox->read)},
                                        {"write", strings(r.sandbox->write)},
                                        {"require_landlock", r.sandbox->require_landlock},
                                        {"probe", r.sandbox->probe},
                                        {"modules", r.sandbox->modules}});
  } else {
    o.push_back("sandbox", nullptr);
  }
  if (r.module_sha256) {
    json::Object pins;  // std::map iterates in ascending byte order
    for (const auto& [path, sha] : *r.module_sha256) pins.push_back(path, sha);
    o.push_back("module_sha256", std::move(pins));
  }
  if (r.pycache_prefix) o.push_back("pycache_prefix", *r.pycache_prefix);
  if (r.python_executable) o.push_back("python_executable", *r.python_executable);
  if (r.run_dir) o.push_back("run_dir", dir_id(*r.run_dir));
  if (r.modules_dir) o.push_back("modules_dir", dir_id(*r.modules_dir));
  if (r.data_fd) o.push_back("data_fd", *r.data_fd);
  if (r.check_seed) o.push_back("check_seed", static_cast<unsigned>(*r.check_seed));
  if (r.loaded_table) o.push_back("loaded_table", *r.loaded_table);
  if (r.limits) {
    json::Object limits;
    if (r.limits->memory) limits.push_back("memory", static_cast<unsigned long long>(*r.limits->memory));
    if (r.limits->threads) limits.push_back("threads", static_cast<unsigned>(*r.limits->threads));
    if (r.limits->disk) limits.push_back("disk", static_cast<unsigned long long>(*r.limits->disk));
    if (r.limits->bubblewrap) limits.push_back("bubblewrap", true);
    o.push_back("limits", std::move(limits));
  }
  if (with_audit && r.audit) o.push_back("audit", json::Object{{"secret", r.audit->secret}, {"fd", r.audit->fd}});
  return o;
}

std::string encode_line(const WorkerRequest& request) {
  std::string line = json::write(to_json(request));
  line.push_back('\n');
  return line;
}

std::string encode_for_bootstrap(const WorkerRequest& request) { return json::write(to_json(request, false)); }

std::expected<WorkerRequest, std::string> decode_request(std::string_view line) {
  json::ReadOptions options;
  options.max_depth = kMaxRequestDepth;
  auto value = json::read(line, options);
  if (!value) return std::unexpected(value.error().message());

  WorkerRequest r;
  auto input = [&r](const json::Value& v) -> std::expected<void, std::string> {
    auto kind = decode_input(v);
    if (!kind) return std::unexpected(kind.error());
    r.input = *kind;
    return {};
  };
  auto params = [&r](const json::Value& v) -> std::expected<void, std::string> {
    if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
    r.params = v.as_object();
    return {};
  };
  auto narrow_fd = [&r](const json::Value& v) -> std::expected<void, std::string> {
    if (v.is_null()) return {};
    auto fd = decode_i32(v);
    if (!fd) return std::unexpected(fd.error());
    r.data_fd = *fd;
    return {};
  };
  auto read = Members()
                  .required("root", r.root)
                  .required("file", r.file)
                  .required("source", r.source)
                  .required("entry", r.entry)
                  .required("data_path", r.data_path)
                  .required("out_path", r.out_path)
                  .required("result_path", r.result_path)
                  .required("site_dirs", r.site_dirs)
                  .custom("input", true, input)
                  .custom("params", false, params)
                  .optional("data_sha256", r.data_sha256)
                  .custom("sandbox", false, optional_record(r.sandbox, read_sandbox))
                  .optional("module_sha256", r.module_sha256)
                  .optional("pycache_prefix", r.pycache_prefix)
                  .optional("python_executable", r.python_executable)
                  .custom("run_dir", false, optional_record(r.run_dir, read_dir_id))
                  .custom("modules_dir", false, optional_record(r.modules_dir, read_dir_id))
                  .custom("data_fd", false, narrow_fd)
                  .custom("check_seed", false, optional_u32(r.check_seed))
                  .optional("loaded_table", r.loaded_table)
                  .custom("limits", false, optional_record(r.limits, read_limits))
                  .custom("audit", false, optional_record(r.audit, read_audit))
                  .read(*value, "struct WorkerRequest");
  if (!read) return std::unexpected(read.error());
  return r;
}

}  // namespace qv::protocol
