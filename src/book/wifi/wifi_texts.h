#pragma once

#include "i18n/paired_text.h"

// Texts of the transfer server without a key of their own; the others come from the key table
// ("wifi_transfer_…").
namespace wifitexts {
inline constexpr PairedText invalidFileName{"文件名无效", "Invalid file name"};
inline constexpr PairedText uploadTooLarge{"上传的文件太大", "The upload is too large"};
inline constexpr PairedText malformedUpload{"上传的内容格式不正确", "The upload is malformed"};
inline constexpr PairedText noFileInUpload{"上传的内容中没有文件", "The upload holds no file"};
} // namespace wifitexts
