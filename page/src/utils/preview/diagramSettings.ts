// The diagram library's settings shared by the preview and the exported page: what a document's
// directives may not touch, and each diagram kind's layout. No imports, so the exported page's
// script can carry it.

// A document's init directives and front matter may not touch these, at any depth: the ones that
// open the drawing to markup and scripts, and every one the library writes into style text as is.
export const SECURE_KEYS = [
  'secure', 'securityLevel', 'startOnLoad', 'maxTextSize', 'suppressErrorRendering', 'maxEdges',
  'dompurifyConfig', 'htmlLabels', 'themeCSS', 'themeVariables', 'fontFamily', 'altFontFamily', 'fontSize',
]

/** Each diagram kind's layout, built on the settings every kind shares. */
export function diagramLayouts<T extends object>(plain: T) {
  return {
    flowchart: { ...plain, curve: 'basis' },
    sequence: { ...plain, actorMargin: 50, wrap: true },
    state: plain, class: plain, er: plain, requirement: plain, sankey: plain, xyChart: plain,
    kanban: plain, mindmap: plain, timeline: plain, packet: plain, c4: plain, radar: plain,
    pie: { ...plain, textPosition: 0.75 },
    gantt: { ...plain, leftPadding: 75, rightPadding: 20 },
    gitGraph: { ...plain, mainBranchName: 'main', diagramPadding: 8 },
    journey: { ...plain, leftMargin: 200, width: 200, height: 60 },
    quadrantChart: { ...plain, chartWidth: 500, chartHeight: 500 },
    block: { ...plain, padding: 8 },
    architecture: { ...plain, padding: 8 },
  }
}
