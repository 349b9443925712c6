/*
 * Looks a chunk's id up in a small table of known file types and falls back to .bin for the rest.
 */
#include "app/file_filters.h"

void file_filter_for_chunk(std::uint32_t id, std::string& default_extension, std::string& filter) {
  struct FileType {
    std::uint32_t id;
    const char* extension;
    const char* filter;
  };
  static const FileType kFileTypes[] = {
      {kChunkIdLogo1, "m2v", "Logo file(*.m2v)|*.m2v|"},
      {kChunkIdLogo2, "m2v", "Logo file(*.m2v)|*.m2v|"},
      {kChunkIdLogo3, "m2v", "Logo file(*.m2v)|*.m2v|"},
      {kChunkIdDefaultDb, "ddf", "default db(*.ddf)|*.ddf|"},
      {kChunkIdUserDb, "udf", "user db(*.udf)|*.udf|"},
      {kChunkIdBootloader, "abs", "ABS File(*.abs)|*.abs|"},
  };
  default_extension = "bin";
  filter = "other file(*.bin)|*.bin|";
  for (const FileType& type : kFileTypes) {
    if (type.id == id) {
      default_extension = type.extension;
      filter = type.filter;
      break;
    }
  }
  // Filters are pairs of description and pattern, each ended by a bar, so the catch-all is simply
  // appended: a bootloader gets "ABS File(*.abs)|*.abs|All File(*.*)|*.*|".
  filter += "All File(*.*)|*.*|";
}
