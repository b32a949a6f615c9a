/*
 * Supplies the behaviour of the reader settings: built-in colour schemes, comparison, hashing,
 * text form, fallback values, and conversion to and from JSON. The record-wide operations expand
 * one field list macro, with overloaded helpers chosen by the field type, so a field of a new type
 * needs a helper in each group. needsRelayout and needsRepaint are written out by hand and compare
 * a new config with the previous one. Reading has a strict form that throws and a lenient one that
 * falls back field by field; both run through decode.
 */
#include "view/page/reader/config/reader_config.h"

#include "app/core/app_error.h"
#include "layout/content/css_style.h"

#include <QDateTime>
#include <QHash>

#include <cmath>
#include <functional>

using json = nlohmann::ordered_json;

int readerFontWeightValue(ReaderFontWeight weight)
{
    switch (weight) {
    case ReaderFontWeight::thin:
        return 300;
    case ReaderFontWeight::normal:
        return 400;
    case ReaderFontWeight::bold:
        return 700;
    case ReaderFontWeight::extraBold:
        return 900;
    }
    // Reached for a number outside the named weights, which a cast can produce; it then counts as
    // normal.
    return 400;
}

// ---- colour schemes -------------------------------------------------------------------------

namespace {

// Names the JSON type for error messages. Signed and unsigned integers share one name, and kinds
// without a case, such as binary, give "unknown".
const char *jsonTypeName(const json &value)
{
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::object:
        return "object";
    case json::value_t::array:
        return "array";
    case json::value_t::string:
        return "string";
    case json::value_t::boolean:
        return "boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
        return "integer";
    case json::value_t::number_float:
        return "double";
    default:
        return "unknown";
    }
}

// Throws, so callers may go on as if the type had been checked. A string under fontSize reads:
// type 'string' is not a subtype of type 'num' of "fontSize".
[[noreturn]] void typeError(const char *key, const char *expected, const json &value)
{
    throw AppError(QStringLiteral("type '%1' is not a subtype of type '%2' of \"%3\"")
                       .arg(QLatin1String(jsonTypeName(value)), QLatin1String(expected), QLatin1String(key)));
}

// The JSON library throws its own error if the value is not a string, so callers test is_string()
// first to report the key as well.
QString qs(const json &value) { return QString::fromStdString(value.get<std::string>()); }

// Builds a preset in its JSON form, so that it passes through the same fromJson as a stored
// scheme.
json schemeJson(const char *id, const char *name, const char *bg, const char *text, const char *primary,
                const char *image = nullptr)
{
    // The presets carry the moment they were first built in this run.
    static const qint64 builtAt = QDateTime::currentMSecsSinceEpoch();
    json j;
    j["id"] = id;
    j["updateAt"] = builtAt;
    j["createAt"] = builtAt;
    j["name"] = name;
    j["hidden"] = false;
    j["builtin"] = true;
    j["backgroundColor"] = bg;
    // Both arms must be json for the conditional to compile; a preset without an image carries an
    // explicit null.
    j["backgroundImageUrl"] = image ? json(image) : json(nullptr);
    j["textColor"] = text;
    j["primaryColor"] = primary;
    return j;
}

} // namespace

// Built on the first call and kept for the rest of the run, so references into the list stay
// valid. The order matters: the default light and dark schemes are picked by index.
const QList<ReaderColorSchemaEntry> &builtinColorSchemas()
{
    static const QList<ReaderColorSchemaEntry> all = [] {
        QList<ReaderColorSchemaEntry> out;
        for (const json &j : { schemeJson("-940", "纯白", "#ffffff", "#000000", "#000000"),
                               schemeJson("-939", "纸张", "#E9E9E9", "#333333", "#000000",
                                          "assets/images/background/纸张_带阴影.jpg"),
                               schemeJson("-920", "暗黑", "#121212", "#959495", "#FFFFFF"),
                               schemeJson("-919", "纯黑", "#000000", "#888888", "#FFAA66"),
                               schemeJson("-960", "淡黄", "#ebd6b9", "#4A3F35", "#D87C4A"),
                               schemeJson("-1000", "淡绿", "#CCDAC0", "#2F3C2A", "#526C53"),
                               schemeJson("-900", "淡粉", "#fbe6e0", "#4b3832", "#ff6f61") })
            out.push_back(ReaderColorSchemaEntry::fromJson(j));
        return out;
    }();
    return all;
}

const ReaderColorSchemaEntry &builtinLightColorSchema() { return builtinColorSchemas().at(0); }

// Index 3 is the pure black preset with id -919, not the dark grey one before it. Inserting a
// preset ahead of it would change the default.
const ReaderColorSchemaEntry &builtinDarkColorSchema() { return builtinColorSchemas().at(3); }

// Compares just what is painted. Two schemes that differ in id, name or timestamps count as the
// same, so renaming one asks for no repaint.
bool sameSchemePaint(const ReaderColorSchemaEntry &a, const ReaderColorSchemaEntry &b)
{
    return a.backgroundColor == b.backgroundColor && a.backgroundImageUrl == b.backgroundImageUrl
           && a.textColor == b.textColor && a.primaryColor == b.primaryColor;
}

// ---- the record -----------------------------------------------------------------------------

namespace {

// Plain == makes NaN differ from itself. Here two NaNs are equal, so a config holding one still
// equals its copy and does not ask for a relayout on each comparison.
bool sameReal(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

template <class T>
bool sameField(const T &a, const T &b)
{
    return a == b;
}
// Sends doubles through sameReal; the general template would use == and lose the NaN rule.
template <>
bool sameField<double>(const double &a, const double &b)
{
    return sameReal(a, b);
}

// Mixes the running seed into each step, so the result depends on field order and swapping the
// values of two fields normally gives another hash.
void hashCombine(std::size_t &seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

// Has to agree with sameReal: equal values need equal hashes. So every NaN gets one fixed hash,
// and -0.0, which equals 0.0, is hashed as 0.0.
std::size_t fieldHash(double v) { return std::isnan(v) ? 0x7ff8 : std::hash<double>()(v == 0 ? 0.0 : v); }
std::size_t fieldHash(bool v) { return v ? 1231 : 1237; }
template <class E>
std::enable_if_t<std::is_enum_v<E>, std::size_t> fieldHash(E v)
{
    return std::size_t(v) + 17;
}
// An absent string gets a fixed number, so two absent values hash alike, as equality demands.
std::size_t fieldHash(const std::optional<QString> &v) { return v ? qHash(*v) : 0x51; }
std::size_t fieldHash(const std::optional<ReaderColorSchemaEntry> &v)
{
    return v ? v->hash() : 0x53;
}

QString fieldText(double v) { return doubleText(v); }
QString fieldText(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }
template <class E>
std::enable_if_t<std::is_enum_v<E>, QString> fieldText(E v)
{
    return enumText(v);
}
QString fieldText(const std::optional<QString> &v) { return v ? *v : QStringLiteral("null"); }
QString fieldText(const std::optional<ReaderColorSchemaEntry> &v) { return v ? v->toString() : QStringLiteral("null"); }

bool showsWholeBook(StatusItemType t) { return t == StatusItemType::pageInBook || t == StatusItemType::pageInBookPercent; }

} // namespace

bool ReaderConfig::operator==(const ReaderConfig &o) const
{
// Each field adds one "&& sameField" term to the leading true, so the comparison stops at the
// first field that differs.
#define FOLIMO_RC_EQ(kind, type, name, def) &&sameField<type>(name, o.name)
    return true FOLIMO_READER_CONFIG_FIELDS(FOLIMO_RC_EQ);
#undef FOLIMO_RC_EQ
}

std::size_t ReaderConfig::hash() const
{
    // Covers the same field list as operator==, which keeps equal configs at equal hashes.
    std::size_t seed = std::hash<std::string_view>()("ReaderConfig");
#define FOLIMO_RC_HASH(kind, type, name, def) hashCombine(seed, fieldHash(name));
    FOLIMO_READER_CONFIG_FIELDS(FOLIMO_RC_HASH)
#undef FOLIMO_RC_HASH
    return seed;
}

QString ReaderConfig::textForm() const
{
    QString out = QStringLiteral("ReaderConfig(");
    bool first = true;
// The flag leaves out the separator before the first field, whichever field heads the list.
#define FOLIMO_RC_TEXT(kind, type, name, def)                                  \
    out += (first ? QString() : QStringLiteral(", ")) + QStringLiteral(#name ": ") + fieldText(name); \
    first = false;
    FOLIMO_READER_CONFIG_FIELDS(FOLIMO_RC_TEXT)
#undef FOLIMO_RC_TEXT
    return out + QLatin1Char(')');
}

// Sizes under 10 count as unset: 8 becomes 22, while 10 stays 10.
double ReaderConfig::effectiveFontSize() const { return fontSize < 10 ? 22 : fontSize; }
double ReaderConfig::effectiveLetterSpacing() const { return letterSpacing >= 0 ? letterSpacing : 0; }
// A negative spacing means it follows the font. At size 20 the result is 12; at a stored size of 8
// the effective size is 22 and the result 13.2.
double ReaderConfig::effectiveLineSpacing() const { return lineSpacing >= 0 ? lineSpacing : 0.6 * effectiveFontSize(); }
double ReaderConfig::effectiveParagraphSpacing() const
{
    // Uses the effective size, so a font size under 10 gives a paragraph spacing of 22 and not the
    // stored number.
    return paragraphSpacing >= 0 ? paragraphSpacing : effectiveFontSize();
}

// The reference points either into this config or into the built-in list. In the first case it
// must not outlive the config or a change of its scheme.
const ReaderColorSchemaEntry &ReaderConfig::activeColorScheme() const
{
    if (useDarkMode)
        return darkColorSchema ? *darkColorSchema : builtinDarkColorSchema();
    return lightColorSchema ? *lightColorSchema : builtinLightColorSchema();
}

// The direction matters: this is the new config and previous the old one, and some checks below
// hold for a change one way only.
bool ReaderConfig::needsRelayout(const ReaderConfig &previous) const
{
    const ReaderConfig &a = *this;
    const ReaderConfig &b = previous;
    auto r = [](double x, double y) { return !sameReal(x, y); };
    if (r(a.letterSpacing, b.letterSpacing) || r(a.lineSpacing, b.lineSpacing) || r(a.paragraphSpacing, b.paragraphSpacing)
        || a.paragraphIndent != b.paragraphIndent || r(a.paddingLeft, b.paddingLeft) || a.fontFamily != b.fontFamily
        || r(a.paddingRight, b.paddingRight) || r(a.titlePaddingBottom, b.titlePaddingBottom)
        || r(a.titlePaddingTop, b.titlePaddingTop) || a.titleAlign != b.titleAlign
        || r(a.titleFontSizeDiff, b.titleFontSizeDiff) || r(a.fontSize, b.fontSize)
        || r(a.contentPaddingTop, b.contentPaddingTop) || r(a.contentPaddingBottom, b.contentPaddingBottom)
        || a.contentAlign != b.contentAlign || a.doublePageType != b.doublePageType
        || r(a.doublePageGap, b.doublePageGap) || r(a.headerPaddingTop, b.headerPaddingTop)
        || r(a.headerPaddingBottom, b.headerPaddingBottom) || r(a.footerPaddingTop, b.footerPaddingTop)
        || r(a.footerPaddingBottom, b.footerPaddingBottom) || a.pinSidebar != b.pinSidebar
        || r(a.sidebarWidth, b.sidebarWidth))
        return true;
    // Going to or from scrolling lays out again. A switch between two other page types does not,
    // and is left to needsRepaint.
    if (a.turnPageType != b.turnPageType && (a.turnPageType == PageViewType::scroll || b.turnPageType == PageViewType::scroll))
        return true;
    if (a.pinAppbar != b.pinAppbar)
        return true;
    // Weights change every glyph width, so they lay out again, not only repaint.
    if (a.fontWeight != b.fontWeight || a.titleFontWeight != b.titleFontWeight)
        return true;
    const std::array<std::pair<StatusItemType, StatusItemType>, 4> statusSlots = {
        std::pair{ a.statusItemTypeFooterLeft, b.statusItemTypeFooterLeft },
        std::pair{ a.statusItemTypeFooterRight, b.statusItemTypeFooterRight },
        std::pair{ a.statusItemTypeHeaderRight, b.statusItemTypeHeaderRight },
        std::pair{ a.statusItemTypeHeaderLeft, b.statusItemTypeHeaderLeft },
    };
    for (const auto &[next, prev] : statusSlots) {
        // Tests only the gain of a whole-book item. From another item to pageInBook lays out
        // again; from pageInBook to another item, or to pageInBookPercent, just repaints.
        if (showsWholeBook(next) && !showsWholeBook(prev))
            return true;
        // A slot between none and an item changes the height of its band.
        if ((next == StatusItemType::none) != (prev == StatusItemType::none))
            return true;
    }
    if (a.openccType != b.openccType || a.useTopSafeArea != b.useTopSafeArea || a.useBottomSafeArea != b.useBottomSafeArea
        || a.useLeftSafeArea != b.useLeftSafeArea || a.useRightSafeArea != b.useRightSafeArea)
        return true;
    // Entering fullPage lays out again; leaving it does not by itself.
    return a.processType == ProcessType::fullPage && b.processType != ProcessType::fullPage;
}

bool ReaderConfig::needsRepaint(const ReaderConfig &previous) const
{
    // A new layout implies new painting, so a caller may ask this alone to learn whether anything
    // on the page changes.
    if (needsRelayout(previous))
        return true;
    // Present against absent counts as a difference, even if the stored scheme looks like the
    // built-in one used in its place. Both the light and the dark scheme are compared, also the
    // one not in use.
    auto schemeDiffers = [](const std::optional<ReaderColorSchemaEntry> &x, const std::optional<ReaderColorSchemaEntry> &y) {
        if (!x && !y)
            return false;
        if (!x || !y)
            return true;
        return !sameSchemePaint(*x, *y);
    };
    const ReaderConfig &b = previous;
    return schemeDiffers(lightColorSchema, b.lightColorSchema) || schemeDiffers(darkColorSchema, b.darkColorSchema)
           || useDarkMode != b.useDarkMode || fontWeight != b.fontWeight || titleFontWeight != b.titleFontWeight
           || statusItemTypeHeaderLeft != b.statusItemTypeHeaderLeft
           || statusItemTypeHeaderRight != b.statusItemTypeHeaderRight
           || statusItemTypeFooterLeft != b.statusItemTypeFooterLeft
           || statusItemTypeFooterRight != b.statusItemTypeFooterRight || turnPageType != b.turnPageType;
}

const ReaderConfig &readerConfigDefaults()
{
    static const ReaderConfig defaults;
    return defaults;
}

// ---- JSON -----------------------------------------------------------------------------------

namespace {

json toJsonValue(double v) { return json(v); }
json toJsonValue(bool v) { return json(v); }
template <class E>
std::enable_if_t<std::is_enum_v<E>, json> toJsonValue(E v)
{
    // Enums are stored by name, so reordering the values keeps old JSON readable, while renaming
    // one makes its stored name unknown to readValue.
    return json(enumName(v).toStdString());
}
json toJsonValue(const std::optional<QString> &v) { return v ? json(v->toStdString()) : json(); }
// An absent scheme is written as an empty object, not null, because readScheme rejects null and
// reads {} as absent.
json toJsonValue(const std::optional<ReaderColorSchemaEntry> &v) { return v ? v->toJson() : json::object(); }

// One reader per kind; each throws AppError with the key in the message.
void readValue(const char *key, const json &v, double &out)
{
    // Null leaves out untouched. Since decode starts from a default-constructed config, the field
    // then keeps its default; the other readers below treat null alike.
    if (v.is_null())
        return;
    // Integers pass too, so 18 is read as 18.0.
    if (!v.is_number())
        typeError(key, "num", v);
    out = v.get<double>();
}
void readValue(const char *key, const json &v, bool &out)
{
    if (v.is_null())
        return;
    if (!v.is_boolean())
        typeError(key, "bool", v);
    out = v.get<bool>();
}
template <class E>
std::enable_if_t<std::is_enum_v<E>> readValue(const char *key, const json &v, E &out)
{
    if (v.is_null())
        return;
    if (!v.is_string())
        typeError(key, "String", v);
    const QString name = qs(v);
    // An unknown name throws and lists the accepted ones, instead of quietly picking a value.
    if (const std::optional<E> value = enumByName<E>(name)) {
        out = *value;
        return;
    }
    throw AppError(QStringLiteral("Invalid argument (name): No enum value with that name: \"%1\" (of \"%2\"; values: %3)")
                       .arg(name, QLatin1String(key), EnumInfo<E>::names().join(QStringLiteral(", "))));
}
void readValue(const char *key, const json &v, std::optional<QString> &out)
{
    if (v.is_null())
        return;
    if (!v.is_string())
        typeError(key, "String?", v);
    out = qs(v);
}
// Stricter than the other readers: a missing key or a null is an error here, and an empty object
// is the way to say that no scheme is set.
void readScheme(const char *key, const json &in, std::optional<ReaderColorSchemaEntry> &out)
{
    const auto it = in.find(key);
    // A missing key is reported with a null value, so its message reads the same as for an
    // explicit null.
    if (it == in.end() || !it->is_object())
        typeError(key, "Map<String, dynamic>", it == in.end() ? json() : *it);
    out = it->empty() ? std::nullopt : std::optional<ReaderColorSchemaEntry>(ReaderColorSchemaEntry::fromJson(*it));
}

template <class T>
void readField(const json &in, const char *key, T &out)
{
    // A missing key is no error and leaves the default, so JSON written before a field existed can
    // still be read.
    const auto it = in.find(key);
    if (it != in.end())
        readValue(key, *it, out);
}
// Needed because the general template skips missing keys, while a missing scheme has to reach
// readScheme and be reported.
template <>
void readField<std::optional<ReaderColorSchemaEntry>>(const json &in, const char *key, std::optional<ReaderColorSchemaEntry> &out)
{
    readScheme(key, in, out);
}

// A null problems list means strict: the first bad field throws. With a list, each bad field is
// noted and the rest are still read.
ReaderConfig decode(const json &in, QStringList *problems)
{
    if (!in.is_object()) {
        if (!problems)
            typeError("reader.config", "Map<String, dynamic>", in);
        *problems << QStringLiteral("reader.config: not a JSON object");
        return ReaderConfig();
    }
    ReaderConfig c;
// A field that throws is set back to its default, as its reader may have stopped halfway. A text
// under fontSize thus costs that one setting and adds one entry to problems, while the fields
// after it are read as usual.
#define FOLIMO_RC_READ(kind, type, name, def)                                                        \
    if (problems) {                                                                                  \
        try {                                                                                        \
            readField<type>(in, #name, c.name);                                                      \
        } catch (const std::exception &e) {                                                          \
            c.name = def;                                                                            \
            *problems << QStringLiteral(#name ": ") + errorText(e);                                  \
        }                                                                                            \
    } else {                                                                                         \
        readField<type>(in, #name, c.name);                                                          \
    }
    FOLIMO_READER_CONFIG_FIELDS(FOLIMO_RC_READ)
#undef FOLIMO_RC_READ
    return c;
}

} // namespace

json readerConfigToJson(const ReaderConfig &config)
{
    // The ordered JSON type keeps insertion order, so the keys appear in the order of the field
    // list.
    json out = json::object();
#define FOLIMO_RC_WRITE(kind, type, name, def) out[#name] = toJsonValue(config.name);
    FOLIMO_READER_CONFIG_FIELDS(FOLIMO_RC_WRITE)
#undef FOLIMO_RC_WRITE
    return out;
}

// Passes no list, which selects the strict mode: wrong types and unknown enum names reach the
// caller as exceptions.
ReaderConfig readerConfigFromJson(const json &in) { return decode(in, nullptr); }

ReaderConfig readerConfigFromJsonLenient(const json &in, QStringList *problems)
{
    // decode takes a null list as strict, so a caller not interested in the problems still needs a
    // list here, or the lenient form would throw.
    QStringList local;
    return decode(in, problems ? problems : &local);
}
