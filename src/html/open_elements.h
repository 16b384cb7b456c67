#pragma once
// The HTML elements a writer has opened, as the tree construction of an HTML
// parser (the "in body", "in table" and "in select" insertion modes) would
// hold them when it reads the writer's output back, and whether the start
// tag of the next element would leave them as they are. A tree that a parse
// built can hold an element where its own start tag cannot put it (a
// heading moved into a heading by a misnested end tag, an item fostered out
// of a table into the item around it); such output reads back as another
// tree.
//
// Modelled: the start tags that close an open p, li, dd, dt, heading, ruby
// text, option, button or nobr; a form inside a form; anything but options
// inside a select; the parts of a table outside their own parent and other
// elements directly inside one. Not modelled: a inside a (the sanitiser
// never writes one) and the elements whose content is raw text.
#include <gumbo.h>

#include <vector>

namespace kelo::html {

class OpenElements {
public:
    OpenElements();

    // Whether a start tag of `tag` written now would be read as an element
    // that is a child of the innermost open element, none of them closed.
    bool stays_inside(GumboTag tag) const;

    // Whether the innermost open element holds only parts of a table (rows,
    // cells): text that is not white space cannot stand in it.
    bool holds_only_table_parts() const;

    void push(GumboTag tag);
    void pop();

private:
    // What a parse knows of the open elements, kept per level so that each
    // question is answered from the innermost one.
    struct Level {
        GumboTag tag;
        bool p_in_button_scope = false;
        bool item_reached = false;  // an li a new li would close
        bool term_reached = false;  // a dd or dt a new dd or dt would close
        bool ruby_in_scope = false;
        bool button_in_scope = false;
        bool nobr_in_scope = false;
        bool in_form = false;
        bool in_select = false;
    };
    std::vector<Level> levels_;
};

}  // namespace kelo::html
