/*
 * Predicts whether an HTML parser would leave the open elements alone when it meets a given start
 * tag. Each push derives a level of flags from the new tag and the level around it, so a question
 * is answered from the innermost level without walking the stack. The tag lists at the top decide
 * where a flag stops being inherited and which tags would close something. The caller asks first
 * and then pushes; push itself accepts any tag, and each push needs its matching pop.
 */
#include "html/open_elements.h"

#include <initializer_list>

namespace kelo::html {

namespace {

bool one_of(GumboTag tag, std::initializer_list<GumboTag> tags) {
    for (GumboTag t : tags)
        if (t == tag) return true;
    return false;
}

bool is_heading(GumboTag tag) {
    return one_of(tag, {GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6});
}

// The elements that end the default scope of an element.
bool ends_scope(GumboTag tag) {
    // Button is absent because it bounds button scope alone; push() adds that case for the p flag.
    return one_of(tag, {GUMBO_TAG_APPLET, GUMBO_TAG_CAPTION, GUMBO_TAG_HTML, GUMBO_TAG_TABLE, GUMBO_TAG_TD,
                        GUMBO_TAG_TH, GUMBO_TAG_MARQUEE, GUMBO_TAG_OBJECT, GUMBO_TAG_TEMPLATE});
}

// The parser's special category, which ends the search of a new li, dd or
// dt for the item it closes (address, div and p excepted there).
bool is_special(GumboTag tag) {
    if (is_heading(tag)) return true;
    return one_of(
        tag, {GUMBO_TAG_ADDRESS,  GUMBO_TAG_APPLET,   GUMBO_TAG_AREA,    GUMBO_TAG_ARTICLE,    GUMBO_TAG_ASIDE,
              GUMBO_TAG_BASE,     GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND, GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_BODY,
              GUMBO_TAG_BR,       GUMBO_TAG_BUTTON,   GUMBO_TAG_CAPTION, GUMBO_TAG_CENTER,     GUMBO_TAG_COL,
              GUMBO_TAG_COLGROUP, GUMBO_TAG_DD,       GUMBO_TAG_DETAILS, GUMBO_TAG_DIR,        GUMBO_TAG_DIV,
              GUMBO_TAG_DL,       GUMBO_TAG_DT,       GUMBO_TAG_EMBED,   GUMBO_TAG_FIELDSET,   GUMBO_TAG_FIGCAPTION,
              GUMBO_TAG_FIGURE,   GUMBO_TAG_FOOTER,   GUMBO_TAG_FORM,    GUMBO_TAG_FRAME,      GUMBO_TAG_FRAMESET,
              GUMBO_TAG_HEAD,     GUMBO_TAG_HEADER,   GUMBO_TAG_HGROUP,  GUMBO_TAG_HR,         GUMBO_TAG_HTML,
              GUMBO_TAG_IFRAME,   GUMBO_TAG_IMG,      GUMBO_TAG_INPUT,   GUMBO_TAG_KEYGEN,     GUMBO_TAG_LI,
              GUMBO_TAG_LINK,     GUMBO_TAG_LISTING,  GUMBO_TAG_MAIN,    GUMBO_TAG_MARQUEE,    GUMBO_TAG_MENU,
              GUMBO_TAG_META,     GUMBO_TAG_NAV,      GUMBO_TAG_NOEMBED, GUMBO_TAG_NOFRAMES,   GUMBO_TAG_NOSCRIPT,
              GUMBO_TAG_OBJECT,   GUMBO_TAG_OL,       GUMBO_TAG_P,       GUMBO_TAG_PARAM,      GUMBO_TAG_PLAINTEXT,
              GUMBO_TAG_PRE,      GUMBO_TAG_SCRIPT,   GUMBO_TAG_SECTION, GUMBO_TAG_SELECT,     GUMBO_TAG_SOURCE,
              GUMBO_TAG_STYLE,    GUMBO_TAG_SUMMARY,  GUMBO_TAG_TABLE,   GUMBO_TAG_TBODY,      GUMBO_TAG_TD,
              GUMBO_TAG_TEMPLATE, GUMBO_TAG_TEXTAREA, GUMBO_TAG_TFOOT,   GUMBO_TAG_TH,         GUMBO_TAG_THEAD,
              GUMBO_TAG_TITLE,    GUMBO_TAG_TR,       GUMBO_TAG_TRACK,   GUMBO_TAG_UL,         GUMBO_TAG_WBR,
              GUMBO_TAG_XMP});
}

// The start tags that first close a p in button scope.
bool closes_p(GumboTag tag) {
    // Table is listed too, so a table directly inside a p is refused, as a standards-mode parse
    // closes the p first.
    if (is_heading(tag)) return true;
    return one_of(tag,
                  {GUMBO_TAG_ADDRESS,    GUMBO_TAG_ARTICLE, GUMBO_TAG_ASIDE,  GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_CENTER,
                   GUMBO_TAG_DETAILS,    GUMBO_TAG_DIR,     GUMBO_TAG_DIV,    GUMBO_TAG_DL,         GUMBO_TAG_FIELDSET,
                   GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE,  GUMBO_TAG_FOOTER, GUMBO_TAG_HEADER,     GUMBO_TAG_HGROUP,
                   GUMBO_TAG_MAIN,       GUMBO_TAG_MENU,    GUMBO_TAG_NAV,    GUMBO_TAG_OL,         GUMBO_TAG_P,
                   GUMBO_TAG_SECTION,    GUMBO_TAG_SUMMARY, GUMBO_TAG_UL,     GUMBO_TAG_PRE,        GUMBO_TAG_LISTING,
                   GUMBO_TAG_FORM,       GUMBO_TAG_LI,      GUMBO_TAG_DD,     GUMBO_TAG_DT,         GUMBO_TAG_PLAINTEXT,
                   GUMBO_TAG_TABLE,      GUMBO_TAG_HR,      GUMBO_TAG_XMP});
}

// The elements that "generate implied end tags" closes.
bool ended_implicitly(GumboTag tag) {
    return one_of(tag, {GUMBO_TAG_DD, GUMBO_TAG_DT, GUMBO_TAG_LI, GUMBO_TAG_OPTGROUP, GUMBO_TAG_OPTION, GUMBO_TAG_P,
                        GUMBO_TAG_RB, GUMBO_TAG_RP, GUMBO_TAG_RT, GUMBO_TAG_RTC});
}

// The table's parts and the one parent each of them is read into: any other
// parent gets another element or none.
GumboTag table_parent(GumboTag tag) {
    // A row's parent is given as tbody, which stands for all three kinds of section;
    // table_part_fits() widens it. Unknown means that the tag is not a table part.
    switch (tag) {
        case GUMBO_TAG_CAPTION:
        case GUMBO_TAG_COLGROUP:
        case GUMBO_TAG_TBODY:
        case GUMBO_TAG_THEAD:
        case GUMBO_TAG_TFOOT: return GUMBO_TAG_TABLE;
        case GUMBO_TAG_TR: return GUMBO_TAG_TBODY;
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TH: return GUMBO_TAG_TR;
        case GUMBO_TAG_COL: return GUMBO_TAG_COLGROUP;
        default: return GUMBO_TAG_UNKNOWN;
    }
}

// The elements whose children can only be parts of a table.
bool holds_table_parts(GumboTag tag) {
    return one_of(
        tag, {GUMBO_TAG_TABLE, GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT, GUMBO_TAG_TR, GUMBO_TAG_COLGROUP});
}

// Works in both directions: a div in a table fails because unknown is not table, and a td in a div
// fails because tr is not div. A tr directly in a table fails as well, since the parser would put
// a tbody between them.
bool table_part_fits(GumboTag parent, GumboTag child) {
    const GumboTag wanted = table_parent(child);
    if (wanted == GUMBO_TAG_TBODY) return one_of(parent, {GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT});
    return wanted == parent;
}

}  // namespace

// A fragment is read with body as its context: nothing of the above is open.
OpenElements::OpenElements() { levels_.push_back(Level{GUMBO_TAG_BODY}); }

bool OpenElements::stays_inside(GumboTag tag) const {
    const Level& at = levels_.back();
    const GumboTag parent = at.tag;
    // This answer is final. The flags below describe ordinary content and must not be applied to
    // table parts or to the direct children of a table, section, row or column group.
    if (holds_table_parts(parent) || table_parent(tag) != GUMBO_TAG_UNKNOWN) return table_part_fits(parent, tag);
    // A select holds options and groups of them, neither inside an option
    // nor a group inside a group; any other start tag is dropped.
    if (at.in_select)
        return (tag == GUMBO_TAG_OPTION && parent != GUMBO_TAG_OPTION) ||
               (tag == GUMBO_TAG_OPTGROUP && parent != GUMBO_TAG_OPTION && parent != GUMBO_TAG_OPTGROUP);
    // With p and span open, the span has inherited the flag, so a div is refused. With p and
    // button open, the button has cleared it and the div may stay.
    if (closes_p(tag) && at.p_in_button_scope) return false;
    // Only the direct parent counts here: an h2 in a span in an h1 does not close the h1.
    if (is_heading(tag) && is_heading(parent)) return false;
    if (tag == GUMBO_TAG_LI && at.item_reached) return false;
    if ((tag == GUMBO_TAG_DD || tag == GUMBO_TAG_DT) && at.term_reached) return false;
    // Implied end tags are generated from the innermost element outwards and stop at the first
    // that is not in that list. It is therefore enough to look at the parent: an rb in an rt
    // closes it, an rb in a span in an rt closes nothing.
    if ((tag == GUMBO_TAG_RB || tag == GUMBO_TAG_RTC) && at.ruby_in_scope && ended_implicitly(parent)) return false;
    // An rtc may hold rp and rt, so it is left out of the implied closing for these two.
    if ((tag == GUMBO_TAG_RP || tag == GUMBO_TAG_RT) && at.ruby_in_scope && ended_implicitly(parent) &&
        parent != GUMBO_TAG_RTC)
        return false;
    // Outside a select, an option is closed only when it is the innermost element.
    if ((tag == GUMBO_TAG_OPTION || tag == GUMBO_TAG_OPTGROUP) && parent == GUMBO_TAG_OPTION) return false;
    if (tag == GUMBO_TAG_BUTTON && at.button_in_scope) return false;
    if (tag == GUMBO_TAG_NOBR && at.nobr_in_scope) return false;
    if (tag == GUMBO_TAG_FORM && at.in_form) return false;
    return true;
}

bool OpenElements::holds_only_table_parts() const { return holds_table_parts(levels_.back().tag); }

void OpenElements::push(GumboTag tag) {
    // The reference points into the vector and may dangle after push_back, so the new level is
    // completed before it is added.
    const Level& outer = levels_.back();
    Level l{tag};
    const bool scope_ends = ends_scope(tag);
    // Address, div and p are special but do not stop the search: an li in a div in an li would
    // still close the outer item. A ul does stop it, which is what lets lists nest.
    const bool search_ends = is_special(tag) && !one_of(tag, {GUMBO_TAG_ADDRESS, GUMBO_TAG_DIV, GUMBO_TAG_P});
    // The element's own tag sets the flag even where the tag would also cut off inheritance. The
    // same holds for the flags below, so an li, itself special, still marks itself as reached.
    l.p_in_button_scope = tag == GUMBO_TAG_P || (!scope_ends && tag != GUMBO_TAG_BUTTON && outer.p_in_button_scope);
    l.item_reached = tag == GUMBO_TAG_LI || (!search_ends && outer.item_reached);
    l.term_reached = tag == GUMBO_TAG_DD || tag == GUMBO_TAG_DT || (!search_ends && outer.term_reached);
    l.ruby_in_scope = tag == GUMBO_TAG_RUBY || (!scope_ends && outer.ruby_in_scope);
    l.button_in_scope = tag == GUMBO_TAG_BUTTON || (!scope_ends && outer.button_in_scope);
    l.nobr_in_scope = tag == GUMBO_TAG_NOBR || (!scope_ends && outer.nobr_in_scope);
    // A template has a form of its own.
    l.in_form = tag == GUMBO_TAG_FORM || (tag != GUMBO_TAG_TEMPLATE && outer.in_form);
    l.in_select = tag == GUMBO_TAG_SELECT || (tag != GUMBO_TAG_TEMPLATE && outer.in_select);
    levels_.push_back(l);
}

void OpenElements::pop() {
    // The body level from the constructor stays, so levels_.back() is valid at any time and a
    // surplus pop does nothing.
    if (levels_.size() > 1) levels_.pop_back();
}

}  // namespace kelo::html
