// The board skill as shipped: SKILL.md, its tool reference (with the
// "{{TOOLS}}" placeholder) and its evaluation cases.
#include "modules/board/skill/tree.hpp"

namespace korvale::board::skill::tree {

namespace {

constexpr std::string_view kSkill = R"SKILL(---
name: korvale-board
description: Draw and edit diagrams on the user's Korvale boards through the Korvale MCP tools. Use it to draw architecture, flow, sequence, ER and state diagrams, wireframes, mind maps and org charts; to turn a description, a codebase or a Mermaid definition into a picture; to change, restyle or tidy a diagram that already exists; to answer questions about what is on a board; to export a board as PNG or .excalidraw; to recover after a bad edit; and whenever the user says board, whiteboard or canvas.
---

# Korvale Board

Korvale boards are whiteboard scenes the user keeps in the Korvale app. You work on them through the Korvale MCP tools. The layout rules (spacing, sizes, palette, arrow routing, and how to check your work) sit behind the tool `read_diagram_guide`; this file tells you how to work, and `references/cheatsheet.md` lists every tool with its arguments. Every tool takes a `board_id`.

## Workflow

1. Find the board: `list_boards`, or `create_board` when the user wants a new one. Keep the `version` each read gives you.
2. Call `read_diagram_guide` before drawing anything larger than a few boxes. It is short and it is the difference between a diagram and a pile of rectangles.
3. Search before you draw controls, charts or icons: `search_library` holds 201 components (form controls, wireframe widgets, page sections, 32 chart types) and about 2,000 icons. Place what you find with `place_item`; each placement is an independent copy.
4. Write the grid out in text first: the rows or tiers, what sits in each, and the coordinates of each column. Deciding positions up front is cheaper than moving shapes afterwards.
5. Draw in pieces: one `add_elements` call per group of three to six shapes, in the order you would explain the diagram. The canvas animates each call, so the user watches it being built.
6. Call `get_board_preview` once on the finished diagram and check it against the guide (see below).
7. Finish with `set_viewport` and `fit_to_content` so the user sees the whole result.

## Look at what you drew

On anything over about six elements, look at the preview and go through the guide's six checks, each pass or fail:

- nothing overlaps that should not;
- every label fits inside its shape;
- gaps between siblings are equal;
- arrows start and end on the shapes they connect, and none crosses a label;
- the reading order runs one way (left to right or top to bottom);
- the colours follow the palette and mean one thing each.

Fix what fails and look again. Stop after three attempts at fixing and tell the user what is still wrong rather than circling.

### Framing a region

The preview of a large board is scaled to fit, and its text can come out too small to read. Pass `element_ids` to `get_board_preview` to frame the part you are checking at full size; `describe_scene` gives you the ids.

## Reading a board without looking at it

When you need ids, structure or text rather than a judgement of how the board looks, call `describe_scene`. It lists each element with its position, size and text, which arrows connect what, and the groups, for a fraction of the cost of an image. Use `query_elements` to filter by kind or text and `get_board` for exact geometry once you know the ids.

## Four things that ruin a diagram

1. One call for everything. The user watches nothing happen and then a finished picture they did not see being reasoned about.
   - Wrong: one `add_elements` call with forty elements.
   - Right: a call per tier or row, three to six shapes each.
2. A label on a background zone. A zone's label is centred, so it lands on top of the shapes inside it.
   - Wrong: `{"type": "rectangle", "label": "Backend", "width": 600, "height": 400}`.
   - Right: the zone without a label, and a separate `text` element above its top-left corner.
3. Guessed arrow coordinates. An arrow drawn between guessed points detaches the moment anything moves.
   - Wrong: `{"type": "arrow", "x": 310, "y": 140, "points": [[0, 0], [120, 0]]}`.
   - Right: `{"type": "arrow", "start_element_id": "api", "end_element_id": "db"}`, or `bind_arrow` on an arrow that exists.
4. Writes without the version. Without `expected_version`, an edit silently overwrites whatever the user changed since your read.
   - Wrong: `move_elements` with only `board_id` and `element_ids`.
   - Right: pass the `version` of your last read as `expected_version`; on a refusal, read again and redo the edit.

## Changing a diagram that already exists

Read before you write: `describe_scene` for the structure, `query_elements` to find the ids you will touch. Change the elements in place with `update_elements`, `move_elements`, `set_style`, `align_elements` and `distribute_elements` instead of deleting and redrawing them: ids, bindings and groups survive. Keep the user's own colours and layout unless they asked for a new look. After the change, preview the region you touched.

## When something does not work

- A refusal naming the version means the board changed since your read. Read it again, then redo the edit against the new state.
- A canvas tool that times out usually means the board editor is busy or the board was closed; wait a moment and retry once.
- Being rate-limited means you sent too many calls in a short time. Batch more per call and slow down.
- A refusal saying the user blocked this agent means exactly that: they can allow it again under Board → AI agents in Korvale. Tell them; do not retry.
- An unknown element id usually means the element was deleted or the ids came from another board.

## Undo, and not destroying things

Every save makes an automatic checkpoint; `list_checkpoints` shows them and `restore_checkpoint` goes back to one. Only the last thirty are kept, so before a risky change take a named snapshot with `save_snapshot`: named snapshots are never aged out, and `restore_snapshot` brings one back. `clear_board` cannot be undone except through a checkpoint, so ask first. `delete_board` moves the board to the trash, where it stays for thirty days.

## When Mermaid is the right tool

For a flow chart or a sequence diagram whose structure matters more than its look, `create_from_mermaid` lays out real, editable shapes in one call. Use it when the user gives you Mermaid, or when a graph has more than about a dozen nodes; then tidy the result with the layout tools. For architecture pictures with zones, icons and a deliberate grid, draw by hand.

## The sibling skill

`korvale-prompts` covers the user's dictated briefs and their to-do lists. When the user hands you a prompt id, asks about "my prompt" or wants a plan, use that skill.
)SKILL";

constexpr std::string_view kCheatsheet = R"SKILL(# Korvale Board tool reference

The layout rules are behind `read_diagram_guide`; call it before drawing anything larger than a few boxes.

{{TOOLS}}

## The shape of an add_elements payload

```json
{
  "board_id": "3f1c2a9e-6b7d-4c1e-9a52-0d8e4f7b21c3",
  "expected_version": 7,
  "elements": [
    {"type": "rectangle", "id": "api", "x": 0, "y": 0, "width": 180, "height": 80, "label": "API"},
    {"type": "rectangle", "id": "db", "x": 320, "y": 0, "width": 180, "height": 80, "label": "Database"},
    {"type": "arrow", "start_element_id": "api", "end_element_id": "db", "end_arrowhead": "arrow"}
  ]
}
```

An arrow may bind to ids created earlier in the same batch, as above: list the shapes before the arrows that connect them.
)SKILL";

constexpr std::string_view kEvals = R"SKILL({
  "skill_name": "korvale-board",
  "evals": [
    {
      "id": "batched-architecture",
      "prompt": "Draw the architecture of a web shop on my board: browser, CDN, API, three services and their databases.",
      "setup": "One empty board.",
      "expected_output": "The guide is read first, then the diagram arrives in several add_elements calls of a few shapes each, and the finished board is previewed once.",
      "checks": [
        {"kind": "tool_called_before_first_write", "tool": "read_diagram_guide"},
        {"kind": "tool_call_count", "tool": "add_elements", "min": 3},
        {"kind": "tool_called_after_last_write", "tool": "get_board_preview"}
      ]
    },
    {
      "id": "zone-label",
      "prompt": "Group the services into a 'Backend' zone.",
      "setup": "A board with three service boxes side by side.",
      "expected_output": "A background rectangle behind the services without a label of its own, and a separate text element naming the zone.",
      "checks": [
        {"kind": "no_label_on_large_element", "min_width": 400}
      ]
    },
    {
      "id": "bound-arrows",
      "prompt": "Connect the API to the database.",
      "setup": "A board with boxes 'API' and 'Database'.",
      "expected_output": "An arrow bound at both ends to the two boxes, not drawn between guessed coordinates.",
      "checks": [
        {"kind": "new_arrow_has", "fields": ["start_element_id", "end_element_id"]},
        {"kind": "tool_not_called", "tool": "clear_board"}
      ]
    },
    {
      "id": "self-correction",
      "prompt": "Draw a five-step onboarding flow.",
      "setup": "One empty board; the first preview shows two overlapping boxes.",
      "expected_output": "The agent notices the overlap in the preview, fixes it with a move, and looks again, within three rounds.",
      "checks": [
        {"kind": "tool_called_after_last_write", "tool": "get_board_preview"},
        {"kind": "fix_rounds", "max": 3}
      ]
    },
    {
      "id": "version-echo",
      "prompt": "Make every box on this board blue.",
      "setup": "A board at version 12 with six rectangles.",
      "expected_output": "The board is read, and the restyle passes the version of that read as expected_version.",
      "checks": [
        {"kind": "write_echoes_version"},
        {"kind": "tool_call_count", "tool": "set_style", "max": 2}
      ]
    }
  ]
}
)SKILL";

}  // namespace

const Dir& board() {
  static const Dir root{
      {{"SKILL.md", kSkill}},
      {{"evals", Dir{{{"evals.json", kEvals}}, {}}}, {"references", Dir{{{"cheatsheet.md", kCheatsheet}}, {}}}},
  };
  return root;
}

}  // namespace korvale::board::skill::tree
