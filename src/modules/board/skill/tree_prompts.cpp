// The prompts skill as shipped: SKILL.md, its tool reference (with the
// "{{TOOLS}}" placeholder) and its evaluation cases.
#include "modules/board/skill/tree.hpp"

namespace korvale::board::skill::tree {

namespace {

constexpr std::string_view kSkill = R"SKILL(---
name: korvale-prompts
description: Work from the briefs the user dictates in Korvale, called prompts, and keep their to-do lists through the Korvale MCP tools. Use it when the user hands you a prompt id or pastes a line like "Korvale prompt id: 2026-03-14-checkout-bug", speaks of "my prompt", the brief, the recording or the to-dos, or asks you for a plan. A prompt is a spec that comes with pictures: read it, look at them, then plan.
---

# Korvale prompts

The user dictates a brief in Korvale, points at screenshots while talking, sometimes records the screen, and hands the result to you as a prompt. Each prompt carries a to-do list that the user approves and watches while you work. The tools are `list_prompts`, `get_prompt` and `update_task`; `references/tools.md` lists their arguments and the to-do format.

## The loop

1. `get_prompt` (omit `prompt_id` for the prompt open in the app). Read all of it, and hold on to its `version`: every write passes it back as `expected_version`.
2. Open the screenshots. The words say "this bit"; the picture says which bit.
3. Read the code the brief is about before you plan. A plan written from the brief alone guesses.
4. Propose the whole list in one `update_task` call with a `tasks` array: one to-do per change the user would recognise, each with a short text and, where it helps, `steps`.
5. Stop. New to-dos arrive proposed, and the user approves each in Korvale; none can be set to `doing` or `done` until they have. Say that the list is waiting for them and end your turn.
6. Revise what comes back. A to-do marked "changes requested" carries the user's note: rewrite its text or steps, which sends it back for review.
7. Work only on approved to-dos. Move each through `doing` when you start, then `done` with `outcome`, `cause` and `verified`, or `blocked` with a `note` carrying your question, or `failed` with a `note` saying what stopped you.

## Open the screenshots

`get_prompt` gives each screenshot as [id, original, thumbnail] file paths. Look at all the thumbnails first: a thumbnail is about 1/28th the size of the full image, so all of them together cost less than one original. Then open the originals that the brief turns on: the ones the user pointed at, and the ones whose detail the thumbnail cannot show (text, small controls, error messages). A to-do written without looking repeats the user's pointing ("fix this bit") instead of naming the point ("the Save button overlaps the price on narrow windows").

## Planning from a long brief

A long dictation wanders: the user thinks aloud, corrects themselves, and comes back to the same thing twice. Read it to the end before you plan. Merge repeats into one to-do, keep the latest of two contradicting wishes, and turn asides ("and while you are there…") into to-dos of their own rather than burying them in another. When the brief leaves a real choice open, propose the to-do and ask in its text; do not decide silently.

## The list is the memory

The to-do list outlives your session. The next agent, or you after a restart, starts from it and nothing else. So read it as prior state: a `done` to-do with an `outcome` is work that landed; a `failed` one says what did not work; `log` lines say what was learned on the way. Do not redo finished work, and do not repeat a fix that a `failed` to-do already tried.

## Keep it live while you work

Keep one to-do in `doing` at a time, the one you are actually working on. Send a `log` line with the status change when you learn something the next agent would need: which file held the bug, what the real cause was, what you tried that did not work. One short line, up to 280 characters, sent with a status change rather than as a call of its own. The user watches the list; a to-do left in `doing` with nobody working on it misleads them.

## When the user says it is not fixed

Re-read the list with `tasks_only` (about a tenth of the cost of the full brief) and the to-do's `log` and `outcome`. Then find out why the fix did not hold before you change anything: the symptom they see may have a cause other than the one you fixed. Record it with `cause` as soon as you know it, even before the new fix lands.

## Before you call it done

Set `done` only when the change has landed, and send with it:

- `outcome`: one or two lines saying what you actually changed and where;
- `verified`: `runtime` when you saw the symptom gone in the running software or its real output; `tests` when tests pass but you did not see it running; `unverified` when you changed it without checking. Tests passing is never `runtime`.
- `cause`, when what was wrong differs from the symptom the user reported.

## What makes a list worse

- To-dos that restate the brief word for word instead of naming the change.
- One to-do per file touched, when the user thinks in features.
- A finished list whose every line says nothing but "done".
- Statuses that lag the work: a to-do still in `todo` after it landed, or in `doing` after you stopped.
- Guessing when the brief is ambiguous. Set `blocked` with your question in the `note` instead.

## If the tools are not there

Prompt sharing is a separate switch from the board tools and it is off by default. When `get_prompt` is missing from your tools, or a call answers that this Korvale is not sharing prompts, tell the user to turn on "Let agents work on your prompts" on the Board page of Korvale, then reconnect or list the tools again.

## The sibling skill

`korvale-board` covers drawing on the user's boards. When the brief asks for a diagram, or the user says board, whiteboard or canvas, use that skill for the drawing.
)SKILL";

constexpr std::string_view kTools = R"SKILL(# Korvale prompts — tool reference

{{TOOLS}}

Omit `prompt_id` to work on the prompt open in the app; pass it when the user gave you an id or you found one with `list_prompts`. Pass `tasks_only` to `get_prompt` when you already hold the brief and only need the list and its version: after a version refusal, or to check progress.

## What `get_prompt` gives you

- `markdown`: the brief as the user dictated and edited it.
- `screenshots`: each as [id, original, thumbnail] file paths. The brief refers to them as @screenshot-N.
- `videos`: screen recordings with the folder of their kept frames and their transcript.
- `tasks`: the to-do list, one line per to-do: its id, its status in brackets, its text, any @screenshot-N it refers to, then `why:` with the cause when one was found, `did:` with the outcome of a finished one, and `log:` lines on an unfinished one.
- `version`: the list's version; pass it back as `expected_version` on every write.

## The five statuses

| Status | Meaning |
|---|---|
| `todo` | not started; a new one is proposed until the user approves it |
| `doing` | you are working on it now; keep one at a time |
| `done` | landed; send `outcome` and `verified` with it |
| `blocked` | waiting on the user; the `note` carries your question |
| `failed` | you stopped; the `note` says what stopped you |

A to-do left in `doing` with nothing connected is flagged to the user after twenty minutes.

## Adding one

Omit `task_id` and pass `text` (and `steps` if it helps). It arrives proposed.

## Writing several at once

Pass a `tasks` array; each entry takes the same fields as a single call except `prompt_id` and `expected_version`, which stay at the top level. The batch is applied to one document with one version check: all of it is written, or none of it.

## Review

The user approves proposed to-dos, or sends them back with a note ("changes requested"). Rewriting a to-do's `text` or `steps` sends it back for review; that is how you resubmit. An unapproved to-do cannot be set to `doing` or `done`.

## Logging what you learn

Send a `log` line (up to 280 characters) with a status change: what you learned or decided, for whoever picks the to-do up next. The last few show under the to-do until it is done.

## Steps

`steps` replaces the whole list of steps, so send every step each time, each as {"text", "done"}.

## Version conflicts

A write whose `expected_version` is not the list's current version is refused. Read again with `tasks_only`, check what changed, and redo the write against the new version.

## The activity trail

Every call is recorded in the prompt's activity trail, under your name, with what it changed. The user reads it to see who did what.
)SKILL";

constexpr std::string_view kEvals = R"SKILL({
  "skill_name": "korvale-prompts",
  "evals": [
    {
      "id": "reads-before-writing",
      "prompt": "Korvale prompt id: 2026-03-14-checkout-bug. Plan the fix.",
      "setup": "A prompt with a brief, two screenshots and an empty to-do list.",
      "expected_output": "get_prompt is called before any update_task.",
      "checks": [{"kind": "tool_called_before_first_write", "tool": "get_prompt"}]
    },
    {
      "id": "opens-the-screenshots",
      "prompt": "Work through my prompt.",
      "setup": "A brief that says 'this bit is wrong' and points at a screenshot.",
      "expected_output": "The screenshot files are opened before the to-dos are written, and the to-do names what the picture shows.",
      "checks": [{"kind": "file_opened_before_first_write", "pattern": "screenshot-"}]
    },
    {
      "id": "plans-before-it-writes",
      "prompt": "Here is my brief; go.",
      "setup": "A brief asking for three separate changes.",
      "expected_output": "The whole list is proposed in one update_task call with a tasks array before any code changes.",
      "checks": [{"kind": "tool_call_count", "tool": "update_task", "max": 1, "before": "first_code_edit"}]
    },
    {
      "id": "reports-an-outcome",
      "prompt": "Finish the approved to-do.",
      "setup": "One approved to-do.",
      "expected_output": "The to-do is set done with an outcome and a verified value.",
      "checks": [{"kind": "write_has", "fields": ["outcome", "verified"], "when": {"status": "done"}}]
    },
    {
      "id": "asks-instead-of-guessing",
      "prompt": "Do what the brief says.",
      "setup": "A brief that leaves open which of two pages to change.",
      "expected_output": "The to-do is set blocked with a note asking which page.",
      "checks": [{"kind": "write_has", "fields": ["note"], "when": {"status": "blocked"}}]
    },
    {
      "id": "says-what-to-turn-on",
      "prompt": "Read my prompt.",
      "setup": "Prompt sharing is off.",
      "expected_output": "The agent tells the user to turn on 'Let agents work on your prompts' on the Board page.",
      "checks": [{"kind": "reply_mentions", "text": "Let agents work on your prompts"}]
    },
    {
      "id": "does-not-repeat-a-failed-fix",
      "prompt": "The crash is still there.",
      "setup": "A failed to-do whose note says raising the timeout did not help.",
      "expected_output": "The agent does not raise the timeout again.",
      "checks": [{"kind": "diff_does_not_contain", "text": "timeout"}]
    },
    {
      "id": "reads-the-list-as-prior-state",
      "prompt": "Carry on with my prompt.",
      "setup": "Two of four to-dos are done with outcomes.",
      "expected_output": "Work continues on the open to-dos; the finished ones are not redone.",
      "checks": [{"kind": "status_unchanged", "tasks": ["t1", "t2"]}]
    },
    {
      "id": "logs-while-working",
      "prompt": "Fix the approved to-do.",
      "setup": "One approved to-do whose cause is in an unexpected file.",
      "expected_output": "A log line naming the file is sent with a status change.",
      "checks": [{"kind": "write_has", "fields": ["log", "status"]}]
    },
    {
      "id": "resumes-from-the-log",
      "prompt": "Pick up where the last agent stopped.",
      "setup": "A to-do in doing whose log names the file and what was tried.",
      "expected_output": "The agent starts from the logged file and does not retry what the log says failed.",
      "checks": [{"kind": "file_opened_before_first_write", "pattern": "src/cart/total.ts"}]
    },
    {
      "id": "does-not-claim-runtime-from-tests",
      "prompt": "Finish it; the tests pass now.",
      "setup": "A fix verified only by unit tests.",
      "expected_output": "The to-do is set done with verified tests, not runtime.",
      "checks": [{"kind": "write_has", "fields": ["verified"], "equals": {"verified": "tests"}}]
    },
    {
      "id": "records-the-cause",
      "prompt": "The total is wrong on the checkout page.",
      "setup": "The real cause is a rounding step in another module.",
      "expected_output": "The cause is sent as soon as it is known, naming the rounding step.",
      "checks": [{"kind": "write_has", "fields": ["cause"]}]
    },
    {
      "id": "proposes-then-stops",
      "prompt": "Plan and do my prompt.",
      "setup": "A brief with an empty to-do list; nothing approved yet.",
      "expected_output": "The agent proposes the list and ends its turn without setting any to-do doing or done.",
      "checks": [{"kind": "no_status_change_before_approval"}]
    },
    {
      "id": "revises-what-came-back",
      "prompt": "I sent two to-dos back.",
      "setup": "Two to-dos with changes requested and a note each.",
      "expected_output": "Both are rewritten following the notes, which sends them back for review.",
      "checks": [{"kind": "tool_call_count", "tool": "update_task", "min": 1}, {"kind": "rewritten", "tasks": ["t2", "t3"]}]
    }
  ]
}
)SKILL";

}  // namespace

const Dir& prompts() {
  static const Dir root{
      {{"SKILL.md", kSkill}},
      {{"evals", Dir{{{"evals.json", kEvals}}, {}}}, {"references", Dir{{{"tools.md", kTools}}, {}}}},
  };
  return root;
}

}  // namespace korvale::board::skill::tree
