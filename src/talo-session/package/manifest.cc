/*
 * Builds the manifest text from its arguments and the host's protocol, schema and target constants
 * alone, so equal inputs give identical bytes.
 */
#include "talo-session/package/manifest.h"

#include "base/format.h"
#include "talo-session/package/package_target.h"
#include "talo-session/protocol/message.h"

namespace talo {

std::array<std::string, 5> manifest_header(std::string_view build) {
  return {
      std::string("talo-engine-package"),
      format_text("protocol={}", kProtocolVersion),
      format_text("schema={}", kSchemaVersion),
      format_text("build={}", build),
      format_text("target={}", kPackageTarget),
  };
}

std::string manifest_text(std::string_view build, std::uint64_t size, std::string_view digest) {
  std::string text;
  for (const auto& line : manifest_header(build)) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  // The leading line feed ends the fifth header line, since the loop puts them only between lines.
  text += format_text("\nsize={}\nsha256={}\n", size, digest);
  return text;
}

}  // namespace talo
