#pragma once

#include "i18n/paired_text.h"

// The (Chinese, English) texts of the WiFi transfer server and page.
namespace wifitexts {
inline constexpr PairedText noBoundary{"未找到 multipart/form-data 的边界", "No boundary found for multipart/form-data"};
inline constexpr PairedText unknownError{"未知异常", "Unknown error"};
inline constexpr PairedText invalidFileName{"文件名无效", "Invalid file name"};
inline constexpr PairedText uploadTooLarge{"上传的文件太大", "The upload is too large"};

inline constexpr PairedText title{"WiFi 传书", "WiFi Transfer"};
inline constexpr PairedText service{"WiFi 传书服务", "WiFi Transfer Service"};
inline constexpr PairedText note{"注意: 请确保手机和电脑在同一局域网下，并且在传输过程中不要关闭本页面",
                                 "Note: Please ensure your phone and computer are on the same network, and do not "
                                 "close this page during transfer"};
inline constexpr PairedText openBrowser{"浏览器中打开地址:", "Open in browser:"};
inline constexpr PairedText unknown{"未知", "Unknown"};
inline constexpr PairedText copyAddress{"复制地址", "Copy Address"};
inline constexpr PairedText openLocal{"本机打开", "Open Locally"};
inline constexpr PairedText viewQrCode{"查看二维码", "QR Code"};
inline constexpr PairedText copied{"已复制到剪贴板", "Copied to clipboard"};
} // namespace wifitexts
