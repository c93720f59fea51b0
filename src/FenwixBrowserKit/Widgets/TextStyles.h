#pragma once

// Text styles as CSS classes, one table for every view: "callout",
// "subheadline", "caption2", the weights "medium" and "semibold", and the
// panels' own classes (image placeholders, card backgrounds). libadwaita's
// "caption", "caption-heading", "dim-label" and "monospace" are used as they are.
namespace Fenwix::TextStyles {

// Adds the table to the default display once; later calls do nothing.
void install();

} // namespace Fenwix::TextStyles
