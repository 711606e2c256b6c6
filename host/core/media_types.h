// Media types for the files the asset store serves.
#pragma once

#include <string>
#include <string_view>

namespace wobblet {

// The media type for a path by its extension (case-insensitive). Text types carry a UTF-8
// charset; .glb, .task, .psd and every unknown extension are a generic byte stream.
std::string MediaTypeFor(std::string_view path);

// Whether files of this path compress well as text (used by the packer to pick a quality).
bool IsTextLike(std::string_view path);

}  // namespace wobblet
