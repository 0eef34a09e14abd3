// The diagram guide agents read with `read_diagram_guide`: how to lay out a
// readable diagram on a board. Answered byte for byte as written here.
#include "modules/board/mcp/file_tools.hpp"

namespace korvale::board::mcp::file_tools {

const std::string_view DIAGRAM_GUIDE = R"guide(# Drawing a good diagram on a Korvale board

A board is read by people at a glance, so a diagram
earns its place by being calm, aligned and honest about
what connects to what. Follow the steps below in
order and check your own work before you call it done.

## Coordinates

- The origin (0, 0) is the top-left corner of the board.
- x grows to the right and y grows downward; negative values work, but are seldom used.
- Put every position on a 20-pixel grid (0, 20, 40, …). Shapes on one grid line up by themselves.
- An element's x and y name its top-left corner, not its centre.
- Arrows and lines have their own origin; their points are measured from it.

Read the board with `describe_scene` before adding to it, so
new work lands beside what is there instead of on top of it.

## Sizing

- Width of a shape: the larger of 160 and 12 times the number of characters in its label.
- Height of a shape: 60 for a one-line label, 80 for a two-line label.
- Font size: at least 16 for body text and at least 20 for titles.
- Gaps between siblings in a row or column: 40 to 80 pixels.
- Gaps between tiers (layers, stages, swim lanes): 80 to 120 pixels.
- Where a labelled arrow has to fit between two shapes, leave 120 pixels or more.
- A background zone is padded by 50 pixels on every side of what it holds.

Keep sizes consistent: shapes of the same
role share one width and one height.

A label longer than about 24 characters reads
better on two lines than as one very wide shape.

## Colour

Colours come in pairs: a dark stroke with
its pale fill. These are the application's
own colours, so a board drawn with them
looks at home next to everything else.

| name | stroke | fill | use it for |
| --- | --- | --- | --- |
| emerald | #10b981 | #d1fae5 | the application's accent; the happy path |
| red | #dc2626 | #fee2e2 | failures, deletion, alerts |
| amber | #d97706 | #fef3c7 | warnings, queues, waiting |
| sky | #0284c7 | #e0f2fe | external services, inputs |
| violet | #7c3aed | #ede9fe | storage, state |
| slate | #52525b | #f4f4f5 | background zones, anything secondary |

- Use the solid fill style for flat fills; hatching makes small shapes hard to read.
- Colour must carry meaning. If two shapes share a colour, a reader assumes they share a role.
- One accent per diagram is plenty; most shapes should be slate or plain.
- Text takes the stroke colour of its shape, never the pale fill.
- Arrows are slate unless the path itself means something (red for the failure path).

## Search the library before you draw

The built-in library holds 201 components (wireframe parts,
forms, charts, web-kit pieces) and about 2,000 icons.
A component is a ready-made group of elements; an icon
is a single picture. Both beat a hand-drawn stand-in.

1. Call `search_library` with a few words describing what you need.
2. Pick a result and call `place_item` with its first member as `item`.

```
search_library {"query": "database", "limit": 2}
  -> {"count": 2, "results": [["database", "icon"], ["icon-database", "shape", 40.0, 48.0]]}
place_item {"board_id": "…", "item": "icon-database", "x": 400, "y": 200, "scale": 2}
place_item {"board_id": "…", "item": "database", "x": 660, "y": 240, "size": 48}
```

Rows of the result:

- a component is `[id, "shape", width, height]`, its natural size in pixels;
- an icon is `[name, "icon"]`.

Scale and size: `scale` multiplies a component's listed width and height
(1 keeps it, 0.5 halves it); `size` sets an icon's edge length in
pixels (48 when left out). Every word of the query must match a result,
so start with one or two words and add more only to narrow the list.

## Order of work

1. Background zones first: large slate rectangles that group related parts, each with a title.
2. Primary shapes, each with its label inside it (`add_elements`, or `place_item` from the library).
3. Arrows, bound to the shapes at both ends so they follow when a shape moves (`bind_arrow`).
4. Annotations: short notes beside the shapes they explain.
5. Alignment and distribution: line up rows and columns, even out the gaps (`align_elements`, `distribute_elements`).
6. A preview of the whole board (`get_board_preview`), then fixes.

Work in that order even for a small diagram:
zones drawn last end up on top of the
shapes they should hold, and arrows drawn
before their shapes have nothing to bind to.

Group a shape with its label and icon (`group_elements`)
once it is finished, so later moves keep them together.

## Starting grids

Start from these coordinates and adjust once the content is known.

- Architecture diagram: tiers as rows at y = 0, 200, 400 and 600; components in each row at x = 0, 240, 480 and 720.
- Flow chart: one column at x = 300, steps at y = 0, 140, 280, …; branches step out to x = 0 and x = 600.
- Sequence diagram: participants along y = 0 at x = 0, 220, 440, …; messages as horizontal arrows every 60 pixels below y = 100.
- Entity diagram: entities on a grid at x = 0, 320, 640 and y = 0, 280, 560; relations as arrows between their edges.

Leave room at the top of the board (y below 0 is fine)
for a title of font size 28 and a one-line subtitle.

## Three mistakes that ruin a diagram

1. A large zone without a label. A reader cannot tell what the box means; give every zone a title in its top-left corner.
2. Arrows across distant zones. Long arrows that cross other shapes make a tangle; move the shapes closer or route the arrow around.
3. Long arrow labels. Keep them under about 12 characters ("reads", "sends job", "on error"); put longer explanations in an annotation.

## Routing an arrow around something

An arrow's `points` are [x, y] pairs relative to
the arrow's own origin; the first point is [0, 0].

A curved arrow over an obstacle, three points:

```
"points": [[0, 0], [160, -80], [320, 0]]
```

An elbowed arrow down and across, four points:

```
"points": [[0, 0], [0, 60], [240, 60], [240, 120]]
```

Bind both ends after routing so the arrow
stays attached when the shapes move.

Keep bends on the 20-pixel grid and use as few as
the route allows; two bends are almost always enough.

## Check your own work

Preview the board after drawing and again after each round of fixes. Check:

1. Every label is fully visible inside its shape. Fix: widen the shape (`update_elements`) or shorten the label.
2. No shapes overlap unless one is a zone holding the other. Fix: `align_elements` or `distribute_elements`, or move one.
3. No arrow passes through an unrelated shape. Fix: route it around (see above) or move the shape.
4. No two arrow labels collide. Fix: shorten one or move an arrow's bend.
5. At least 40 pixels lie between neighbouring elements. Fix: `distribute_elements` with a larger gap.
6. Text is large enough: 16 or more for body text, 20 or more for titles. Fix: `update_elements` with a larger font size.

When all six hold, the diagram is ready.

Before a large change, `save_snapshot` keeps the current state under a name
you choose; `restore_snapshot` brings it back if the change goes wrong.
)guide";

}  // namespace korvale::board::mcp::file_tools
