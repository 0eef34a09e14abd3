#include "modules/board/mcp/tools.hpp"

#include "modules/board/mcp/schemas.hpp"
#include "util/json_write.hpp"

namespace korvale::board::mcp::tools {

namespace {

constexpr bool kCanvas = true;
constexpr bool kPrompts = true;

constexpr std::string_view kDrawingInstructions =
    "Draw on the user's Korvale boards. Call list_boards first, then work against a specific board_id. Before laying "
    "out anything more than a few boxes, call read_diagram_guide — it has the layout rules, and how to check your own "
    "work. Coordinates are scene coordinates in pixels, with +x to the right and +y downward. Every read returns the "
    "board's version; pass it back as expected_version on edits so a board changed by someone else fails loudly "
    "instead of silently overwriting.";

constexpr std::string_view kPromptsInstructions =
    " The user also dictates briefs, called prompts. Call get_prompt and read it before starting: it carries the "
    "markdown, the screenshots as file paths, any screen recording with its frames and transcript, and the to-do "
    "list. Open the screenshots and look at them — the user says \"this bit\" and points at the image, and a to-do "
    "written without looking repeats the pointing instead of the point. Write to-dos with update_task (omit task_id), "
    "and keep them updated as you work: doing when you start, done when it lands, blocked with a note carrying your "
    "question, failed with a note saying what stopped you. The user watches this list; it is how they know what you "
    "are doing without asking. When you mark one done, send `outcome` too — one or two lines saying what you actually "
    "changed and where. A finished list whose every line says nothing but \"done\" makes the user go and re-derive it "
    "from a diff, and makes the next agent redo work that already landed.";

}  // namespace

const std::array<McpTool, TOOL_COUNT> TOOLS = {{
    {"list_prompts", "List the user's prompts",
     "The briefs the user dictated, newest first: id, title, and how many to-dos are outstanding. Use this to find a "
     "prompt when you were given a title rather than an id.",
     &list_prompts_schema, false, kPrompts},
    {"get_prompt", "Read a prompt and its to-dos",
     "The whole brief: what the user dictated, the screenshots it refers to as [id, original, thumbnail] file paths, "
     "any screen recordings with their frames and transcript, and the current to-do list with its version. Survey the "
     "thumbnails first — all of them cost less than one original — then open the originals the brief turns on. Each "
     "to-do is one line: id, status in brackets, the text, any @screenshot-N it refers to, then why: (the cause) when "
     "one was found, did: on a finished one and log: lines on an unfinished one. A finished one shows how it was "
     "checked, as [done, tests only]; one waiting on the user says [todo, proposed] or [todo, changes requested] with "
     "their note. Start here — the prompt is the spec.",
     &get_prompt_schema, false, kPrompts},
    {"update_task", "Add or update a to-do",
     "Report progress on one to-do: set its status, rewrite it, replace its steps, or delete it. Omit task_id and pass "
     "text to add a new to-do, or pass a tasks array to write several at once. Set status to blocked with a note to "
     "ask the user something; set failed with a note when you stop. New to-dos arrive proposed: the user approves each "
     "in Korvale, and one cannot be set to doing or done until they have. Rewriting a to-do's text or steps sends it "
     "back for review — that is how you resubmit one they sent back. When you set done, send outcome saying what you "
     "changed and verified saying how you checked it. Every call is recorded in the prompt's activity trail.",
     &update_task_schema, false, kPrompts},
    {"read_diagram_guide", "How to lay out a good diagram",
     "Layout rules for this canvas: spacing, sizing, a colour palette, arrow routing, the mistakes that make a diagram "
     "unreadable, and how to check your own work. Read this before drawing anything more complex than a few boxes.",
     &read_diagram_guide_schema, false, false},
    {"search_library", "Find something ready-made",
     "Search the built-in library: 201 components (form controls, wireframe widgets, page sections, 32 chart types) "
     "and 2,000 icons. Search here before hand-drawing anything that looks like a UI control, a chart or an icon.",
     &search_library_schema, false, false},
    {"place_item", "Place a library item",
     "Place one shape or icon from search_library, top-left corner at x, y. Each copy is independent, so placing the "
     "same item twice gives two things you can move separately.",
     &place_item_schema, kCanvas, false},
    {"list_boards", "List boards",
     "List the user's boards with their id, title, element count and current version. Call this first to find a board "
     "to draw on.",
     &no_args_schema, false, false},
    {"get_board", "Get elements",
     "Return the full JSON of named elements. Use describe_scene to see what is on a board and query_elements to find "
     "things; this is for reading exact geometry once you know the ids.",
     &get_board_schema, false, false},
    {"create_board", "Create board", "Create a new empty board and return it.", &create_board_schema, false, false},
    {"delete_board", "Delete board", "Permanently delete a board and everything on it.", &board_id_schema, false,
     false},
    {"rename_board", "Rename board", "Change a board's title.", &rename_board_schema, false, false},
    {"query_elements", "Query elements",
     "List the elements on a board, optionally filtered by kind or by the text they contain. Use this before editing "
     "to find element ids.",
     &query_elements_schema, false, false},
    {"add_elements", "Add several elements",
     "Add several elements in one call. Draw a diagram as a few of these — a tier or a row at a time, in the order you "
     "would explain it — rather than one call for the whole thing: the canvas animates each call, so the user watches "
     "it being built. Three to six shapes per call reads best.",
     &add_elements_schema, kCanvas, false},
    {"get_board_preview", "Look at the board",
     "Render the board as an image and return it, so you can check spacing and overlaps and correct your own work. On "
     "a large diagram pass element_ids to frame one region at full size — the whole board is scaled to fit and its "
     "text can end up too small to read.",
     &preview_schema, kCanvas, false},
    {"clear_board", "Clear the board", "Remove everything from a board.", &clear_board_schema, kCanvas, false},
    {"update_elements", "Change elements",
     "Change the position, size, angle or text of elements already on the board.", &update_elements_schema, kCanvas,
     false},
    {"delete_elements", "Delete elements", "Remove elements from the board.", &element_ids_schema, kCanvas, false},
    {"move_elements", "Move elements", "Shift elements by a horizontal and vertical offset.", &move_elements_schema,
     kCanvas, false},
    {"set_style", "Restyle elements",
     "Change colour, fill, stroke width, sketchiness or opacity on existing elements.", &set_style_schema, kCanvas,
     false},
    {"group_elements", "Group elements", "Group elements so they move and resize together.", &element_ids_schema,
     kCanvas, false},
    {"align_elements", "Align elements", "Line elements up along one edge or through their centres.",
     &align_elements_schema, kCanvas, false},
    {"distribute_elements", "Space elements evenly", "Spread elements out so the gaps between them are equal.",
     &distribute_elements_schema, kCanvas, false},
    {"bind_arrow", "Attach an arrow",
     "Attach an existing arrow's ends to shapes, so it follows them when they move.", &bind_arrow_schema, kCanvas,
     false},
    {"list_checkpoints", "List checkpoints", "List saved states of a board that restore_checkpoint can go back to.",
     &list_checkpoints_schema, false, false},
    {"restore_checkpoint", "Undo back to a checkpoint",
     "Put a board back to an earlier saved state. Use this instead of looking for an undo command.",
     &restore_checkpoint_schema, kCanvas, false},
    {"create_from_mermaid", "Draw from a Mermaid diagram",
     "Turn a Mermaid definition into real, editable shapes on the board. The fastest way to lay out a flow chart or "
     "sequence diagram the user can then rearrange by hand.",
     &create_from_mermaid_schema, kCanvas, false},
    {"create_image", "Place an image", "Put an image on the board from base64 data.", &create_image_schema, kCanvas,
     false},
    {"export_to_image", "Export as PNG",
     "Write the board to a PNG file in the user's Korvale folder and return its path.", &export_schema, kCanvas,
     false},
    {"describe_scene", "Read the board as text",
     "A compact text listing of what is on a board: each element with its position, size and text, plus which arrows "
     "connect what, and any groups. Cheaper than an image when you need ids or structure rather than to judge how it "
     "looks.",
     &describe_scene_schema, false, false},
    {"duplicate_elements", "Duplicate elements",
     "Copy elements, offset slightly from the originals. Useful for repeating a pattern without describing it again.",
     &duplicate_elements_schema, kCanvas, false},
    {"lock_elements", "Lock elements",
     "Stop elements being moved or edited by accident. Worth doing to a background zone once its contents are placed.",
     &element_ids_schema, kCanvas, false},
    {"set_viewport", "Move the view", "Frame elements, fit the whole board, or set zoom and scroll directly.",
     &set_viewport_schema, kCanvas, false},
    {"export_scene", "Export the board as a scene file",
     "Write a board to a .excalidraw file in the user's Korvale folder, so it can be committed to a repository next "
     "to the code it documents.",
     &export_scene_schema, false, false},
    {"import_scene", "Import a scene file", "Load a .excalidraw file from the user's Korvale folder onto a board.",
     &import_scene_schema, kCanvas, false},
    {"save_snapshot", "Name this state",
     "Save the board's current state under a name you choose. Unlike the automatic checkpoints, a named snapshot is "
     "never aged out.",
     &save_snapshot_schema, false, false},
    {"list_snapshots", "List named snapshots", "The snapshots saved under a name on this board.", &board_id_schema,
     false, false},
    {"restore_snapshot", "Go back to a named snapshot", "Put the board back to a state saved with save_snapshot.",
     &restore_snapshot_schema, kCanvas, false},
}};

const McpTool* find(std::string_view name) {
  for (const auto& t : TOOLS)
    if (t.name == name) return &t;
  return nullptr;
}

Json manifest(bool sharing) {
  Json list = Json::array();
  for (const auto& t : TOOLS) {
    if (t.prompts && !sharing) continue;
    Json entry = Json::object();
    entry["description"] = t.description;
    entry["inputSchema"] = t.input_schema();
    entry["name"] = t.name;
    entry["title"] = t.title;
    list.push_back(std::move(entry));
  }
  Json out = Json::object();
  out["tools"] = std::move(list);
  return out;
}

const std::string& manifest_text(bool sharing) {
  static const std::string with_prompts = util::to_json_sorted(manifest(true));
  static const std::string without_prompts = util::to_json_sorted(manifest(false));
  return sharing ? with_prompts : without_prompts;
}

std::string instructions(bool sharing) {
  std::string text(kDrawingInstructions);
  if (sharing) text += kPromptsInstructions;
  return text;
}

}  // namespace korvale::board::mcp::tools
