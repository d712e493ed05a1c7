#include "platform/apps/bundle.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <memory>
#include <mutex>

#include "common/files.h"
#include "common/utf8.h"
#include "platform/apps/app_identity.h"

namespace pelorin::apps {
namespace fs = std::filesystem;
namespace {

bool is_element(xmlNodePtr node, const char* name) {
  return node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, BAD_CAST name);
}

std::string content_of(xmlNodePtr node) {
  xmlChar* text = xmlNodeGetContent(node);
  std::string out = text ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  return out;
}

// The first <dict> below the root element.
xmlNodePtr top_dict(xmlDocPtr doc) {
  xmlNodePtr root = xmlDocGetRootElement(doc);
  for (xmlNodePtr n = root ? root->children : nullptr; n; n = n->next) {
    if (is_element(n, "dict")) return n;
  }
  return nullptr;
}

// The value of the first <key> named `key` in `dict` when the element after
// it is a non-empty <string>.
std::optional<std::string> string_value(xmlNodePtr dict, std::string_view key) {
  for (xmlNodePtr n = dict->children; n; n = n->next) {
    if (!is_element(n, "key") || content_of(n) != key) continue;
    xmlNodePtr value = n->next;
    while (value && value->type != XML_ELEMENT_NODE) value = value->next;
    if (!value || !is_element(value, "string")) return std::nullopt;
    std::string text = content_of(value);
    if (text.empty()) return std::nullopt;
    return text;
  }
  return std::nullopt;
}

// An executable's name is a file name inside Contents/MacOS, nothing else.
std::optional<std::string> plain_file_name(std::optional<std::string> name) {
  if (!name) return std::nullopt;
  while (!name->empty() && name->back() == '\n') name->pop_back();
  if (name->empty() || name->size() > NAME_MAX || name->find('/') != std::string::npos || *name == "." ||
      *name == "..") {
    return std::nullopt;
  }
  return name;
}

std::string capped_identifier(std::string_view identifier) {
  return std::string(utf8::prefix(identifier, kMaxIdentifierBytes));
}

// A property list has no use for entities, and a reference to one is expanded
// wherever its element's text is read: one entity used many times makes a
// small file huge. The parse stops at the first declaration or reference
// (the five predefined entities and character references are plain text).
void stop_parse(xmlParserCtxtPtr context) {
  *static_cast<bool*>(context->_private) = true;
  xmlStopParser(context);
}
void stop_at_declaration(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
  stop_parse(static_cast<xmlParserCtxtPtr>(context));
}
void stop_at_unparsed_declaration(void* context, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*) {
  stop_parse(static_cast<xmlParserCtxtPtr>(context));
}
void stop_at_reference(void* context, const xmlChar*) { stop_parse(static_cast<xmlParserCtxtPtr>(context)); }

// The document of `text`; null when it is not well-formed or has an entity.
xmlDocPtr parse_document(std::string_view text) {
  std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> context(xmlNewParserCtxt(), &xmlFreeParserCtxt);
  if (!context) return nullptr;
  bool has_entity = false;
  context->_private = &has_entity;
  context->sax->entityDecl = stop_at_declaration;
  context->sax->unparsedEntityDecl = stop_at_unparsed_declaration;
  context->sax->reference = stop_at_reference;
  xmlDocPtr doc = xmlCtxtReadMemory(context.get(), text.data(), static_cast<int>(text.size()), "Info.plist", nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc && has_entity) {
    xmlFreeDoc(doc);
    return nullptr;
  }
  return doc;
}

}  // namespace

std::optional<fs::path> bundle_folder(const fs::path& executable) {
  fs::path macos = executable.parent_path();
  fs::path contents = macos.parent_path();
  fs::path folder = contents.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents" || folder.extension() != ".app") {
    return std::nullopt;
  }
  return folder;
}

std::optional<fs::path> bundle_above(const fs::path& executable) {
  fs::path folder = executable;
  for (int level = 0; level < 3; ++level) {
    if (!folder.has_relative_path()) return std::nullopt;
    folder = folder.parent_path();
  }
  if (folder.extension() != ".app") return std::nullopt;
  return folder;
}

fs::path info_plist_path(const fs::path& bundle) { return bundle / "Contents" / "Info.plist"; }

std::optional<std::string> read_info_plist(const fs::path& file) {
  auto text = files::read_regular_file(file, kMaxInfoPlistBytes);
  if (!text) return std::nullopt;
  return std::move(*text);
}

BundleInfo parse_info_plist(std::string_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  // libxml2 sets up its globals once, before threads may parse side by side.
  static std::once_flag parser_ready;
  std::call_once(parser_ready, [] { xmlInitParser(); });
  xmlDocPtr doc = parse_document(text);
  if (!doc) return {};
  BundleInfo info;
  if (xmlNodePtr dict = top_dict(doc)) {
    if (auto identifier = string_value(dict, "CFBundleIdentifier")) info.identifier = capped_identifier(*identifier);
    if (auto name = string_value(dict, "CFBundleName")) info.name = capped_name(*name);
    info.executable = plain_file_name(string_value(dict, "CFBundleExecutable"));
  }
  xmlFreeDoc(doc);
  return info;
}

BundleInfo read_bundle_info(const fs::path& bundle) {
  auto text = read_info_plist(info_plist_path(bundle));
  if (!text) return {};
  return parse_info_plist(*text);
}

}  // namespace pelorin::apps
