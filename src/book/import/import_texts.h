#pragma once

#include "i18n/paired_text.h"

// The (Chinese, English) texts the import shows, kept together until the translation table
// takes them over.
namespace importtexts {
inline constexpr PairedText unsupportedType{"不支持的文件类型", "Unsupported file type"};
inline constexpr PairedText bookExists{"已经存在相同的书籍", "Book already exists"};
inline constexpr PairedText sourceNotFound{"书籍文件不存在", "Source file not found"};
inline constexpr PairedText drmProtected{"不支持受到 DRM 保护的书籍", "Not support DRM protected book"};
inline constexpr PairedText importFailed{"导入失败", "Import failed"};
} // namespace importtexts
