#include "modules/board/mcp/schemas.hpp"

#include <initializer_list>
#include <string>
#include <utility>

namespace korvale::board::mcp::tools {

namespace {

// A property of one JSON type, with an optional description.
Json prop(std::string_view type, std::string_view description = {}) {
  Json p = Json::object();
  p["type"] = type;
  if (!description.empty()) p["description"] = description;
  return p;
}

Json string_list(std::initializer_list<std::string_view> names) {
  Json a = Json::array();
  for (auto n : names) a.push_back(n);
  return a;
}

Json enum_prop(std::initializer_list<std::string_view> values, std::string_view description = {}) {
  Json p = prop("string", description);
  p["enum"] = string_list(values);
  return p;
}

Json object_schema(Json properties, std::initializer_list<std::string_view> required) {
  Json s = Json::object();
  s["type"] = "object";
  s["properties"] = std::move(properties);
  s["required"] = string_list(required);
  return s;
}

Json array_of(std::string_view item_type, std::string_view description = {}) {
  Json p = prop("array", description);
  p["items"] = prop(item_type);
  return p;
}

Json board_only(std::string_view description = {}) {
  Json props = Json::object();
  props["board_id"] = prop("string", description);
  return object_schema(std::move(props), {"board_id"});
}

constexpr std::string_view kVersionDescription =
    "The version from your last read. The edit is refused if the board changed since. Omit to force.";
constexpr std::string_view kReplaceDescription = "Clear the board first instead of adding alongside what is there.";

}  // namespace

// ---- Shared pieces ------------------------------------------------------------

Json element_ids_property() { return array_of("string", "Ids of the elements to act on, from query_elements."); }

Json arrowhead_property(std::string_view end) {
  std::string description = "What the ";
  description += end;
  description += " of the line looks like. \"none\" gives a plain connector.";
  return enum_prop({"arrow", "triangle", "bar", "dot", "none"}, description);
}

Json element_style_properties() {
  Json p = Json::object();
  p["stroke_color"] = prop("string", "CSS colour of the outline, e.g. #1e1e1e.");
  p["background_color"] = prop("string", "CSS fill colour, or transparent.");
  p["fill_style"] = enum_prop({"hachure", "cross-hatch", "solid"});
  p["stroke_width"] = prop("number");
  p["roughness"] = prop("number", "0 is architect-neat, 2 is very sketchy.");
  Json opacity = prop("number");
  opacity["minimum"] = 0;
  opacity["maximum"] = 100;
  p["opacity"] = std::move(opacity);
  p["stroke_style"] = enum_prop({"solid", "dashed", "dotted"}, "Dashed reads as a boundary or something asynchronous.");
  p["font_family"] = enum_prop({"hand-drawn", "sans", "mono"}, "For labels and text. Mono suits code and identifiers.");
  p["text_align"] = enum_prop({"left", "center", "right"});
  p["angle"] = prop("number", "Rotation in degrees, clockwise. 0 is upright.");
  return p;
}

Json element_item_schema() {
  Json p = Json::object();
  p["type"] = enum_prop({"rectangle", "ellipse", "diamond", "text", "arrow", "line"}, "What to draw.");
  p["x"] = prop("number", "Left edge in scene coordinates.");
  p["y"] = prop("number", "Top edge; +y is downward.");
  p["width"] = prop("number", "Shapes and arrows.");
  p["height"] = prop("number", "Shapes and arrows.");
  p["label"] = prop("string",
                    "Text centred inside a shape. Never put one on a large background zone \xE2\x80\x94 it lands on top "
                    "of the contents.");
  p["text"] = prop("string", "For type text: the text itself.");
  p["container_id"] = prop("string", "For type text: place it inside this shape.");
  p["font_size"] = prop("number");
  Json points = prop("array",
                     "For line, and for an arrow routed around an obstacle: [x, y] pairs relative to the element's "
                     "own origin.");
  points["items"] = array_of("number");
  p["points"] = std::move(points);
  p["elbowed"] = prop("boolean", "For arrows with points: route with right angles.");
  p["start_element_id"] = prop("string", "For arrows: bind the tail to this element so it follows when the element moves.");
  p["end_element_id"] = prop("string", "For arrows: bind the head to this element.");
  p["start_arrowhead"] = arrowhead_property("tail");
  p["end_arrowhead"] = arrowhead_property("head");
  merge(p, element_style_properties());
  return object_schema(std::move(p), {"type"});
}

void with_expected_version(Json& schema) {
  if (!schema.is_object()) return;
  auto it = schema.find("properties");
  if (it == schema.end() || !it->is_object()) return;
  (*it)["expected_version"] = prop("number", kVersionDescription);
}

void merge(Json& target, Json source) {
  if (!target.is_object() || !source.is_object()) return;
  for (auto it = source.begin(); it != source.end(); ++it) target[it.key()] = std::move(it.value());
}

// ---- Board-file and prompt tools -----------------------------------------------

Json no_args_schema() {
  Json s = Json::object();
  s["type"] = "object";
  s["properties"] = Json::object();
  return s;
}
Json list_prompts_schema() { return no_args_schema(); }
Json read_diagram_guide_schema() { return no_args_schema(); }

Json get_prompt_schema() {
  Json p = Json::object();
  p["prompt_id"] = prop("string", "Omit for the prompt open in the app.");
  p["tasks_only"] = prop("boolean",
                         "Return only the to-do list and its version \xE2\x80\x94 no markdown, no screenshots. Use it "
                         "after a version refusal, or to check progress, when you already hold the brief; it is about a "
                         "tenth of the cost.");
  Json s = Json::object();
  s["type"] = "object";
  s["properties"] = std::move(p);
  return s;
}

Json update_task_schema() {
  Json p = Json::object();
  p["prompt_id"] = prop("string", "Omit for the prompt open in the app.");
  p["task_id"] = prop("string", "Omit to add a new to-do \xE2\x80\x94 text is then required.");
  p["expected_version"] =
      prop("integer", "The version get_prompt gave you. The write is refused if the list moved since.");
  p["status"] = enum_prop({"todo", "doing", "done", "blocked", "failed"});
  p["text"] = prop("string");
  p["note"] = prop("string", "While blocked, the question you need answered. While failed, what went wrong.");
  p["outcome"] = prop("string",
                      "Send this with status done: one or two lines saying what you actually changed, and where. The "
                      "user reads it instead of a diff, and the next agent reads it instead of redoing the work.");
  p["cause"] = prop("string",
                    "What was actually wrong, when it differs from the symptom the user reported. Send it as soon as "
                    "you know it, even before the fix lands.");
  p["verified"] = enum_prop({"runtime", "tests", "unverified"},
                            "Send with done. runtime: you saw the symptom gone in the running software or its real "
                            "output. tests: tests pass, not seen running. unverified: changed, not checked. Tests "
                            "passing is never runtime.");
  Json log = prop("string",
                  "What you learned or decided while working on this to-do, for whoever picks it up next \xE2\x80\x94 "
                  "which file, what the real cause was, what you tried. One short line per call, sent with the status "
                  "change rather than as its own call. Not a status; use status for that. The last few show under the "
                  "to-do until it is done.");
  log["maxLength"] = 280;
  p["log"] = std::move(log);
  Json step = Json::object();
  step["type"] = "object";
  Json step_props = Json::object();
  step_props["text"] = prop("string");
  step_props["done"] = prop("boolean");
  step["properties"] = std::move(step_props);
  step["required"] = string_list({"text"});
  Json steps = prop("array", "Replaces the whole list, so send every step each time.");
  steps["items"] = std::move(step);
  p["steps"] = std::move(steps);
  p["delete"] = prop("boolean");
  Json tasks = prop("array",
                    "Several writes in one call \xE2\x80\x94 each entry takes the same fields as this tool except "
                    "prompt_id and expected_version, which stay at the top level. One version check and one bump "
                    "cover the batch, and nothing is written if any entry fails. Use this to write a whole list at "
                    "once rather than one call per to-do.");
  tasks["items"] = prop("object");
  p["tasks"] = std::move(tasks);
  Json s = Json::object();
  s["type"] = "object";
  s["properties"] = std::move(p);
  s["required"] = Json::array();
  return s;
}

Json search_library_schema() {
  Json p = Json::object();
  p["query"] = prop("string",
                    "Two or three words, e.g. \"login form\", \"bar chart\", \"database icon\". Every word must match, "
                    "so fewer words find more.");
  p["kind"] = enum_prop({"shape", "icon"}, "Narrow to one.");
  p["limit"] = prop("number", "Defaults to 25.");
  return object_schema(std::move(p), {"query"});
}

Json get_board_schema() {
  Json p = Json::object();
  p["board_id"] = prop("string");
  p["element_ids"] = element_ids_property();
  return object_schema(std::move(p), {"board_id", "element_ids"});
}

Json create_board_schema() {
  Json p = Json::object();
  p["title"] = prop("string", "Name shown in the board list.");
  Json s = Json::object();
  s["type"] = "object";
  s["properties"] = std::move(p);
  return s;
}

Json board_id_schema() { return board_only("Id of the board, from list_boards."); }

Json rename_board_schema() {
  Json p = Json::object();
  p["board_id"] = prop("string");
  p["title"] = prop("string");
  return object_schema(std::move(p), {"board_id", "title"});
}

Json query_elements_schema() {
  Json p = Json::object();
  p["board_id"] = prop("string");
  p["type"] = prop("string", "Keep only elements of this kind, e.g. rectangle, ellipse, arrow, text.");
  p["contains_text"] = prop("string", "Keep only elements whose text contains this, case-insensitively.");
  Json corners = Json::object();
  for (auto k : {"x_min", "y_min", "x_max", "y_max"}) corners[k] = prop("number");
  Json bbox = prop("object", "Keep only elements overlapping this region of the scene.");
  bbox["properties"] = std::move(corners);
  bbox["required"] = string_list({"x_min", "y_min", "x_max", "y_max"});
  p["bbox"] = std::move(bbox);
  return object_schema(std::move(p), {"board_id"});
}

Json list_checkpoints_schema() { return board_only(); }
Json describe_scene_schema() { return board_only(); }

Json export_scene_schema() {
  Json p = Json::object();
  p["board_id"] = prop("string");
  p["file_name"] = prop("string", "File name only. Written into the user's Korvale folder as .excalidraw.");
  return object_schema(std::move(p), {"board_id", "file_name"});
}

Json snapshot_name_schema(std::string_view verb) {
  Json p = Json::object();
  p["board_id"] = prop("string");
  std::string description = "Name to ";
  description += verb;
  description += ".";
  p["name"] = prop("string", description);
  return object_schema(std::move(p), {"board_id", "name"});
}

Json save_snapshot_schema() { return snapshot_name_schema("save this state under"); }

// ---- Element canvas tools ------------------------------------------------------

namespace {

// board_id, element_ids, then the bare expected_version.
Json ids_properties() {
  Json p = Json::object();
  p["board_id"] = prop("string");
  p["element_ids"] = element_ids_property();
  return p;
}

}  // namespace

Json place_item_schema() {
  Json p = Json::object();
  p["board_id"] = prop("string");
  p["item"] = prop("string", "Id from search_library.");
  p["x"] = prop("number", "Left edge. Defaults to 0.");
  p["y"] = prop("number", "Top edge. Defaults to 0.");
  p["scale"] = prop("number", "Shapes only: multiplier on the listed size.");
  p["size"] = prop("number", "Icons only: edge length in pixels. Defaults to 48.");
  Json s = object_schema(std::move(p), {"board_id", "item"});
  with_expected_version(s);
  return s;
}

Json add_elements_schema() {
  Json p = Json::object();
  p["board_id"] = prop("string");
  Json elements = prop("array",
                       "Everything to draw, in one pass. Prefer this over many single calls \xE2\x80\x94 each one is a "
                       "separate round trip the user watches.");
  elements["items"] = element_item_schema();
  p["elements"] = std::move(elements);
  p["expected_version"] = prop("number");
  return object_schema(std::move(p), {"board_id", "elements"});
}

Json update_elements_schema() {
  Json p = Json::object();
  p["board_id"] = prop("string");
  Json id_props = Json::object();
  id_props["id"] = prop("string");
  Json entry = object_schema(std::move(id_props), {"id"});
  Json updates = prop("array",
                      "One entry per element: an id plus the properties to change (x, y, width, height, angle, text).");
  updates["items"] = std::move(entry);
  p["updates"] = std::move(updates);
  p["expected_version"] = prop("number");
  return object_schema(std::move(p), {"board_id", "updates"});
}

Json element_ids_schema() {
  Json p = ids_properties();
  p["expected_version"] = prop("number");
  return object_schema(std::move(p), {"board_id", "element_ids"});
}

Json move_elements_schema() {
  Json p = ids_properties();
  p["dx"] = prop("number", "Horizontal shift; +x is right.");
  p["dy"] = prop("number", "Vertical shift; +y is down.");
  p["expected_version"] = prop("number");
  return object_schema(std::move(p), {"board_id", "element_ids"});
}

Json set_style_schema() {
  Json p = ids_properties();
  p["expected_version"] = prop("number");
  merge(p, element_style_properties());
  return object_schema(std::move(p), {"board_id", "element_ids"});
}

Json align_elements_schema() {
  Json p = ids_properties();
  p["axis"] = enum_prop({"left", "right", "top", "bottom", "center_x", "center_y"});
  p["expected_version"] = prop("number");
  return object_schema(std::move(p), {"board_id", "element_ids", "axis"});
}

Json distribute_elements_schema() {
  Json p = ids_properties();
  p["direction"] = enum_prop({"horizontal", "vertical"});
  p["expected_version"] = prop("number");
  return object_schema(std::move(p), {"board_id", "element_ids", "direction"});
}

Json bind_arrow_schema() {
  Json p = Json::object();
  p["board_id"] = prop("string");
  p["arrow_id"] = prop("string");
  p["start_arrowhead"] = arrowhead_property("tail");
  p["end_arrowhead"] = arrowhead_property("head");
  p["start_element_id"] = prop("string");
  p["end_element_id"] = prop("string");
  p["expected_version"] = prop("number");
  return object_schema(std::move(p), {"board_id", "arrow_id"});
}

Json duplicate_elements_schema() {
  Json p = ids_properties();
  p["dx"] = prop("number", "Offset for the copies. Defaults to 20.");
  p["dy"] = prop("number", "Defaults to 20.");
  Json s = object_schema(std::move(p), {"board_id", "element_ids"});
  with_expected_version(s);
  return s;
}

// ---- Scene canvas tools --------------------------------------------------------

Json export_schema() {
  Json p = Json::object();
  p["board_id"] = prop("string");
  p["file_name"] =
      prop("string", "File name only. It is written into the user's Korvale folder; paths elsewhere are refused.");
  p["format"] = enum_prop({"png", "svg"}, "Defaults to png.");
  p["scale"] = prop("number", "Pixel scale for PNG export, 1 to 3.");
  return object_schema(std::move(p), {"board_id", "file_name"});
}

Json preview_schema() {
  Json p = Json::object();
  p["board_id"] = prop("string");
  p["element_ids"] = array_of("string",
                              "Frame just these, at full size, instead of the whole board. A preview is capped on its "
                              "longest edge, so on a big diagram the whole board arrives too small to judge \xE2\x80\x94 "
                              "pass the ids of the part you are checking. describe_scene gives you them.");
  Json s = object_schema(std::move(p), {"board_id"});
  s["description"] = "Render the board as an image so you can see what you drew.";
  return s;
}

Json clear_board_schema() {
  Json p = Json::object();
  p["board_id"] = prop("string");
  p["expected_version"] = prop("number");
  return object_schema(std::move(p), {"board_id"});
}

Json create_image_schema() {
  Json p = Json::object();
  p["board_id"] = prop("string");
  p["data_base64"] = prop("string", "Raw base64 of the image file.");
  p["mime_type"] = enum_prop({"image/png", "image/jpeg", "image/svg+xml"});
  for (auto k : {"x", "y", "width", "height"}) p[k] = prop("number");
  Json s = object_schema(std::move(p), {"board_id", "data_base64", "mime_type"});
  with_expected_version(s);
  return s;
}

Json import_scene_schema() {
  Json p = Json::object();
  p["board_id"] = prop("string");
  p["file_name"] = prop("string", "A .excalidraw file in the user's Korvale folder.");
  p["replace"] = prop("boolean", kReplaceDescription);
  Json s = object_schema(std::move(p), {"board_id", "file_name"});
  with_expected_version(s);
  return s;
}

Json set_viewport_schema() {
  Json p = Json::object();
  p["board_id"] = prop("string");
  p["element_ids"] = array_of("string", "Frame these. Omit with fit_to_content for the whole board.");
  p["fit_to_content"] = prop("boolean", "Frame everything on the board.");
  Json zoom = prop("number");
  zoom["minimum"] = 0.1;
  zoom["maximum"] = 10;
  p["zoom"] = std::move(zoom);
  p["scroll_x"] = prop("number");
  p["scroll_y"] = prop("number");
  return object_schema(std::move(p), {"board_id"});
}

Json restore_snapshot_schema() {
  Json s = snapshot_name_schema("restore, from list_snapshots");
  with_expected_version(s);
  return s;
}

Json restore_checkpoint_schema() {
  Json p = Json::object();
  p["board_id"] = prop("string");
  p["checkpoint"] = prop("string", "Name from list_checkpoints. Omit to go back one step.");
  Json s = object_schema(std::move(p), {"board_id"});
  with_expected_version(s);
  return s;
}

Json create_from_mermaid_schema() {
  Json p = Json::object();
  p["board_id"] = prop("string");
  p["definition"] = prop("string", "Mermaid source, e.g. a flowchart or sequence diagram.");
  p["replace"] = prop("boolean", kReplaceDescription);
  Json s = object_schema(std::move(p), {"board_id", "definition"});
  with_expected_version(s);
  return s;
}

}  // namespace korvale::board::mcp::tools
