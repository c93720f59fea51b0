#pragma once

#include <string>
#include <vector>

#include "FenwixBrowserKit/Help/MDBlock.h"

namespace TestSupport {

// A compact, unambiguous text of a block list: H2(text) P(text) C(text)
// L-[a|b] L#[a|b] Q(text) A(kind,title){…} T[a|b](1|2)(3) R; CRs show as \r.
inline std::string dumpBlocks(const std::vector<Fenwix::MDBlock>& blocks) {
    using Kind = Fenwix::MDBlock::Kind;
    auto show = [](const std::string& text) {
        std::string out;
        for (char c : text) {
            if (c == '\r')
                out += "\\r";
            else if (c == '\n')
                out += "\\n";
            else
                out += c;
        }
        return out;
    };
    auto joined = [&](const std::vector<std::string>& items) {
        std::string out;
        for (size_t i = 0; i < items.size(); ++i)
            out += (i ? "|" : "") + show(items[i]);
        return out;
    };
    std::string out;
    for (const auto& block : blocks) {
        if (!out.empty())
            out += ' ';
        switch (block.kind) {
        case Kind::Heading:
            out += "H" + std::to_string(block.level) + "(" + show(block.text) + ")";
            break;
        case Kind::Paragraph:
            out += "P(" + show(block.text) + ")";
            break;
        case Kind::Code:
            out += "C(" + show(block.text) + ")";
            break;
        case Kind::List:
            out += std::string(block.ordered ? "L#[" : "L-[") + joined(block.items) + "]";
            break;
        case Kind::Quote:
            out += "Q(" + show(block.text) + ")";
            break;
        case Kind::Aside:
            out += "A(" + show(block.asideKind) + "," + show(block.title) + "){" + dumpBlocks(block.blocks) +
                   "}";
            break;
        case Kind::Table:
            out += "T[" + joined(block.headers) + "]";
            for (const auto& row : block.rows)
                out += "(" + joined(row) + ")";
            break;
        case Kind::Rule:
            out += "R";
            break;
        }
    }
    return out;
}

} // namespace TestSupport
