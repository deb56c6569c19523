/*
 * Holds fixed lists of libopus decoder and encoder symbol names and checks a dlopen handle against
 * a list. Each name is resolved with dlsym. When a file fragment is given, dladdr reports which
 * loaded file defines the symbol, so a name resolved from another library is reported alongside
 * the missing ones.
 */
#include "testing/exports.h"

#include <dlfcn.h>

namespace vyx::testing {

const std::vector<std::string>& OpusDecoderNames() {
  // A function-local static is built once, with thread-safe initialisation, and returned by
  // reference, so every caller shares one list.
  static const std::vector<std::string> names = {"opus_decode",
                                                 "opus_decode_float",
                                                 "opus_decoder_create",
                                                 "opus_decoder_ctl",
                                                 "opus_decoder_destroy",
                                                 "opus_decoder_get_nb_samples",
                                                 "opus_decoder_get_size",
                                                 "opus_decoder_init",
                                                 "opus_get_version_string",
                                                 "opus_packet_get_bandwidth",
                                                 "opus_packet_get_nb_channels",
                                                 "opus_packet_get_nb_frames",
                                                 "opus_packet_get_nb_samples",
                                                 "opus_packet_get_samples_per_frame",
                                                 "opus_packet_parse",
                                                 "opus_pcm_soft_clip",
                                                 "opus_strerror"};
  return names;
}

const std::vector<std::string>& OpusEncoderNames() {
  static const std::vector<std::string> names = {"opus_encoder_get_size", "opus_encoder_create", "opus_encoder_init",
                                                 "opus_encode",           "opus_encode_float",   "opus_encoder_destroy",
                                                 "opus_encoder_ctl"};
  return names;
}

std::vector<std::string> ExportProblems(void* lib, const std::vector<std::string>& names, const std::string& ownFile) {
  std::vector<std::string> problems;
  for (const std::string& n : names) {
    // A null handle is never passed to dlsym, so with no library every name is reported missing.
    void* sym = lib ? dlsym(lib, n.c_str()) : nullptr;
    if (!sym) {
      problems.push_back(n + " is missing");
      continue;
    }
    // Without a file fragment, only presence is checked.
    if (ownFile.empty()) continue;
    Dl_info info{};
    if (dladdr(sym, &info) == 0 || !info.dli_fname) {
      problems.push_back(n + " has no file");
    } else if (std::string(info.dli_fname).find(ownFile) == std::string::npos) {
      problems.push_back(n + " comes from " + info.dli_fname);
    }
  }
  return problems;
}

}  // namespace vyx::testing
