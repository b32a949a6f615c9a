#pragma once

#include <QString>

// The (Chinese, English) texts the import shows, kept together until the translation table
// takes them over.
struct ImportText {
    const char *zh;
    const char *en;
};

namespace importtexts {
inline constexpr ImportText unsupportedType{"不支持的文件类型", "Unsupported file type"};
inline constexpr ImportText bookExists{"已经存在相同的书籍", "Book already exists"};
inline constexpr ImportText sourceNotFound{"书籍文件不存在", "Source file not found"};
inline constexpr ImportText drmProtected{"不支持受到 DRM 保护的书籍", "Not support DRM protected book"};
inline constexpr ImportText importFailed{"导入失败", "Import failed"};
inline constexpr ImportText notYetSupported{"暂不支持此格式", "This format is not supported yet"};
} // namespace importtexts

// The text in the interface language. Until the locale state exists every thread is at the
// base locale, which is Chinese (as the workers stay later on).
QString importText(const ImportText &text);
// Switches this thread's texts to English (the locale state does so on the UI thread).
void setImportTextsEnglish(bool english);
