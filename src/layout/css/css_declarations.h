#pragma once

#include "layout/css/css_parser.h"
#include "layout/style/element_style.h"

#include <QString>

#include <vector>

// CSS text to typed element styles.

// The style rules of a style sheet text, in source order; an empty text gives none.
std::vector<CssRule> parseStyleSheetDeclarations(const QString &text);

// The style of a style attribute value.
ElementStyle inlineStyleToStyle(const QString &value);

// A new record with every declaration applied in order, so that a later declaration of a
// property wins. A declaration whose value cannot be read is dropped on its own.
ElementStyle declarationsToStyle(const CssDeclarations &declarations);

// Applies one declaration to the record. Returns false, leaving the record unchanged, when the
// value cannot be read (a number that does not parse, an unknown list style, a text shadow that
// is not made of numbers, ...). Unknown properties and empty term lists change nothing.
bool applyDeclaration(ElementStyle &style, const QString &property, const std::vector<CssTerm> &terms);

// Value readers; a null term stands for a missing one. The readers marked strict throw
// CssValueError for a number that does not read.
struct CssValueError {};

CssLength cssTermToLength(const CssTerm *term);  // strict
CssMargin cssTermToMargin(const CssTerm *term);  // strict
CssWidth cssTermToWidth(const CssTerm *term);    // strict
CssHeight cssTermToHeight(const CssTerm *term);  // strict
CssPadding cssTermToPadding(const CssTerm *term); // strict
std::optional<CssFontSize> cssTermToFontSize(const CssTerm *term);
FontWeight cssTermToFontWeight(const CssTerm *term);
CssLineHeight cssTermToLineHeight(const CssTerm *term); // strict
Display cssTermToDisplay(const CssTerm *term);
TextAlignment cssTermToTextAlign(const CssTerm *term);
VerticalAlign cssTermToVerticalAlign(const CssTerm *term);
std::optional<ListStyleType> cssTermToListStyleType(const CssTerm *term);
double cssTermToBorderWidth(const CssTerm *term);
CssBorderStyle cssTermToBorderStyle(const CssTerm *term);
std::optional<CssBorderRadius> cssTermToBorderRadius(const CssTerm *term);
TextDecorationLines cssTermsToDecorationLines(const std::vector<const CssTerm *> &terms);
std::vector<CssFontFeature> cssTermsToFontFeatures(const std::vector<CssTerm> &terms);
std::vector<CssShadow> cssTermsToTextShadows(const std::vector<CssTerm> &terms); // strict
CssBoxMargins cssTermsToBoxMargins(const std::vector<CssTerm> &terms, const std::optional<CssBoxMargins> &existing);
CssBoxPaddings cssTermsToBoxPaddings(const std::vector<CssTerm> &terms, const std::optional<CssBoxPaddings> &existing);
CssBorder cssTermsToBorder(const std::vector<CssTerm> &terms);
