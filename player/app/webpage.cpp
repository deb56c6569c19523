/*
 * Builds one script that calls a named global function, with each text argument escaped as a
 * JavaScript string literal, and hands it to the attached WebDocument. SetDocument must come
 * before CallJScript can run anything. Errors found before the run, and errors the page reports
 * later through the RunScript callback, are both written into the shared error string.
 */
#include "player/app/webpage.h"

#include <cstdio>

// With no sink given a private string is made, so m_error is never null and GetError can always
// dereference it.
CWebPage::CWebPage(std::shared_ptr<std::string> errorSink)
    : m_error(errorSink ? std::move(errorSink) : std::make_shared<std::string>()) {}

CWebPage::~CWebPage() = default;

// A null document is refused and the document set before stays.
bool CWebPage::SetDocument(WebDocument* document) {
  if (!document) {
    RecordError("NULL pointer");
    return false;
  }
  m_doc = document;
  return true;
}

// Example: the text a"b followed by a newline becomes "a\"b\n", quotes included; reserve only
// covers the two quotes, as escapes grow the output.
std::string CWebPage::JsStringLiteral(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 2);
  out += '"';
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    // Line and paragraph separators end a line inside older script engines.
    if (c == 0xE2 && i + 2 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(utf8[i + 2]) == 0xA8 || static_cast<unsigned char>(utf8[i + 2]) == 0xA9)) {
      // The whole three-byte sequence is consumed, so its last two bytes are not copied again.
      out += static_cast<unsigned char>(utf8[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
      continue;
    }
    out += static_cast<char>(c);
  }
  out += '"';
  return out;
}

namespace {
// Accepts ASCII letters, '_' and '$', with digits allowed after the first character: "f1" passes,
// "1f" and "a.b" fail. Because of this the name can be pasted into the script's quoted text
// without escaping.
bool IsIdentifier(const std::string& s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}
}  // namespace

// For "show" with ["x"] the result is (function(){var f=window["show"];...f("x");return
// "";...})(). An empty return tells CallJScript that the name was refused.
std::string CWebPage::CallScript(const std::string& function, const std::vector<std::string>& arguments) {
  if (!IsIdentifier(function)) return {};
  std::string args;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i) args += ',';
    args += JsStringLiteral(arguments[i]);
  }
  return "(function(){var f=window[\"" + function +
         "\"];if(typeof f!==\"function\")return \"Unknown name: " + function + "\";try{f(" + args +
         ");return \"\";}catch(e){return \"Exception: \"+String(e);}})()";
}

bool CWebPage::CallJScript(const std::string& function, const std::string& argument) {
  return CallJScript(function, std::vector<std::string>{argument});
}

bool CWebPage::CallJScript(const std::string& function, const std::vector<std::string>& arguments) {
  if (!m_doc) {
    RecordError("Cannot GetScript");
    return false;
  }
  const std::string script = CallScript(function, arguments);
  if (script.empty()) {
    RecordError("Unknown name: " + function);
    return false;
  }
  // The callback holds its own shared_ptr, so it can still write the error if it runs after this
  // page is gone. A run that returns "" writes nothing.
  std::shared_ptr<std::string> error = m_error;
  m_doc->RunScript(script, [error](bool ran, const std::string& result) {
    if (!ran) *error = "JSCall Error:\nCannot GetScript";
    else if (!result.empty()) *error = "JSCall Error:\n" + result;
  });
  // True means only that the call was handed to the page, not that it ran.
  return true;
}

std::string MapPageAddress(const std::string& programFolder) {
  std::string folder = programFolder;
  for (char& c : folder)
    if (c == '\\') c = '/';
  size_t lead = 0;
  while (lead < folder.size() && folder[lead] == '/') ++lead;
  return "file:///" + folder.substr(lead) + "/VYXMap/demo.html";
}
