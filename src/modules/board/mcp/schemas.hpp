// Input schemas of the agent tools: JSON Schema objects that agents read in
// the tool list and that the skill reference renders.
//
// Every builder answers a fresh value owned by the caller; nothing is cached
// and nothing is shared, so they run on any thread. Members are added in a
// meaningful order only for `enum` and `required`; objects are written with
// their members sorted by name (util::to_json_sorted). Integers stay integers
// (opacity 0/100, zoom maximum 10) and 0.1 stays a float.
#pragma once

#include <string_view>

#include "framework/result.hpp"

namespace korvale::board::mcp::tools {

// ---- Shared pieces ------------------------------------------------------------

// The list of element ids a tool acts on (array of strings, described).
Json element_ids_property();
// The arrowhead choice for one end of a line; `end` is "tail" or "head".
Json arrowhead_property(std::string_view end);
// The ten style properties, as a fragment of a `properties` object.
Json element_style_properties();
// One new element for the canvas: 25 properties, only `type` required.
Json element_item_schema();
// Adds the described `expected_version` to `schema["properties"]` when that
// is an object (replacing a member of that name); otherwise does nothing.
void with_expected_version(Json& schema);
// Copies every member of `source` into `target` when both are objects,
// replacing members of the same name; otherwise leaves `target` unchanged.
void merge(Json& target, Json source);

// ---- Board-file and prompt tools -----------------------------------------------

Json no_args_schema();
Json list_prompts_schema();
Json read_diagram_guide_schema();
Json get_prompt_schema();
Json update_task_schema();
Json search_library_schema();
Json get_board_schema();
Json create_board_schema();
Json board_id_schema();
Json rename_board_schema();
Json query_elements_schema();
Json list_checkpoints_schema();
Json describe_scene_schema();
Json export_scene_schema();
Json save_snapshot_schema();
// A tool naming a board and a snapshot; the name's description is
// "Name to {verb}.".
Json snapshot_name_schema(std::string_view verb);

// ---- Element canvas tools ------------------------------------------------------

Json place_item_schema();
Json add_elements_schema();
Json update_elements_schema();
Json element_ids_schema();  // delete_elements, group_elements, lock_elements
Json move_elements_schema();
Json set_style_schema();
Json align_elements_schema();
Json distribute_elements_schema();
Json bind_arrow_schema();
Json duplicate_elements_schema();

// ---- Scene canvas tools --------------------------------------------------------

Json export_schema();
Json preview_schema();
Json clear_board_schema();
Json create_image_schema();
Json import_scene_schema();
Json set_viewport_schema();
Json restore_snapshot_schema();
Json restore_checkpoint_schema();
Json create_from_mermaid_schema();

}  // namespace korvale::board::mcp::tools
