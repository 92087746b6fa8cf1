<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>stampgui::MainWindow</name>
    <message>
        <location filename="../main_window.cpp" line="59"/>
        <source>添加 PDF 文件</source>
        <translation>Add PDF files</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="60"/>
        <source>PDF 文件 (*.pdf *.PDF)</source>
        <translation>PDF files (*.pdf *.PDF)</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="63"/>
        <source>添加文件夹中的 PDF</source>
        <translation>Add the PDFs of a folder</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="66"/>
        <source>输出文件夹</source>
        <translation>Output folder</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="69"/>
        <source>选择印章图片</source>
        <translation>Choose the seal picture</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="70"/>
        <source>PNG 图片 (*.png *.PNG)</source>
        <translation>PNG pictures (*.png *.PNG)</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="100"/>
        <source>PDF 骑缝章</source>
        <translation>Seal PDFs</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="110"/>
        <source>文档</source>
        <translation>Documents</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="113"/>
        <source>文件</source>
        <translation>File</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="113"/>
        <source>页数</source>
        <translation>Pages</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="113"/>
        <source>状态</source>
        <translation>Status</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="120"/>
        <source>添加文件…</source>
        <translation>Add files…</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="121"/>
        <source>添加文件夹…</source>
        <translation>Add folder…</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="122"/>
        <source>移除</source>
        <translation>Remove</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="130"/>
        <source>受保护的文档才需要</source>
        <translation>only for protected documents</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="131"/>
        <source>PDF 密码：</source>
        <translation>PDF password:</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="135"/>
        <source>印章</source>
        <translation>Seal</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="144"/>
        <source>最近用过的印章</source>
        <translation>Recently used seals</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="147"/>
        <source>选择印章…</source>
        <translation>Choose seal…</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="153"/>
        <source>骑缝章</source>
        <translation>Cross-page seal</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="157"/>
        <location filename="../main_window.cpp" line="167"/>
        <source> %</source>
        <translation> %</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="158"/>
        <source>印章在页面上的高度：0 顶端，100 底端</source>
        <translation>The seal&apos;s height on the page: 0 top, 100 bottom</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="159"/>
        <source>位置：</source>
        <translation>Position:</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="163"/>
        <source> 毫米</source>
        <translation> mm</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="164"/>
        <source>印章宽度：</source>
        <translation>Seal width:</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="168"/>
        <source>不透明度：</source>
        <translation>Opacity:</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="171"/>
        <source>全部页</source>
        <translation>All pages</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="172"/>
        <source>奇数页</source>
        <translation>Odd pages</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="173"/>
        <source>偶数页</source>
        <translation>Even pages</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="174"/>
        <source>指定页</source>
        <translation>These pages</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="176"/>
        <source>如 1-3,7 或 5-</source>
        <translation>e.g. 1-3,7 or 5-</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="179"/>
        <source>盖章页：</source>
        <translation>Pages:</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="180"/>
        <source>裁掉印章四周的透明边</source>
        <translation>Trim the seal&apos;s transparent margins</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="184"/>
        <source>不分组</source>
        <translation>no groups</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="185"/>
        <source>每一枚印章最多分成几片；页多时分组，切片才不会太窄</source>
        <translation>At most this many slices per seal; group many pages so that the slices are not too narrow</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="186"/>
        <source>每枚印章最多页数：</source>
        <translation>Pages per seal at most:</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="189"/>
        <source>输出</source>
        <translation>Output</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="191"/>
        <source>保存到文件夹：</source>
        <translation>Save into folder:</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="193"/>
        <source>浏览…</source>
        <translation>Browse…</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="194"/>
        <source>保存在原文件旁，文件名加后缀：</source>
        <translation>Save beside the original, with suffix:</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="196"/>
        <source>覆盖已有的输出文件（也允许给已签名的文档盖章）</source>
        <translation>Replace existing outputs (also stamps signed documents)</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="211"/>
        <source>上一页</source>
        <translation>Previous</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="212"/>
        <source>下一页</source>
        <translation>Next</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="215"/>
        <source>预览印章位置</source>
        <translation>Show seal placement</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="216"/>
        <source>在内存中盖一遍章（不写文件），在预览上框出每一页的切片</source>
        <translation>Stamps in memory (writes no file) and outlines each page&apos;s slice on the preview</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="224"/>
        <source>开始盖章</source>
        <translation>Start</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="225"/>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="226"/>
        <source>打开输出文件夹</source>
        <translation>Open output folder</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="289"/>
        <source>无法显示这一页</source>
        <translation>Cannot show this page</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="400"/>
        <source>无法读取</source>
        <translation>unreadable</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="402"/>
        <source>需要密码</source>
        <translation>password needed</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="405"/>
        <location filename="../main_window.cpp" line="570"/>
        <source>待盖章</source>
        <translation>ready</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="424"/>
        <source>%1：文件夹里没有 PDF 文件</source>
        <translation>%1: the folder holds no PDF</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="451"/>
        <source>%1：无法读取印章图片</source>
        <translation>%1: cannot read the seal picture</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="545"/>
        <source>没有印章</source>
        <translation>No seal</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="545"/>
        <source>请先选择一个印章图片。</source>
        <translation>Choose a seal picture first.</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="549"/>
        <source>没有输出文件夹</source>
        <translation>No output folder</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="549"/>
        <source>请选择输出文件夹，或者选“保存在原文件旁”。</source>
        <translation>Choose an output folder, or “save beside the original”.</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="553"/>
        <source>没有后缀</source>
        <translation>No suffix</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="553"/>
        <source>保存在原文件旁时需要一个文件名后缀，以免覆盖原文件。</source>
        <translation>Saving beside the original needs a suffix, so that the original is not replaced.</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="562"/>
        <location filename="../main_window.cpp" line="652"/>
        <source>等待</source>
        <translation>waiting</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="571"/>
        <source>输出重名</source>
        <translation>Outputs of one name</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="571"/>
        <source>%1 和 %2 会写到同一个文件 %3。</source>
        <translation>%1 and %2 would both be written to %3.</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="597"/>
        <source>开始：%1 个文档</source>
        <translation>Started: %1 documents</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="606"/>
        <source>正在盖章…</source>
        <translation>stamping…</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="620"/>
        <source>已盖章</source>
        <translation>stamped</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="621"/>
        <source>%1 → %2</source>
        <translation>%1 → %2</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="628"/>
        <source>已取消</source>
        <translation>cancelled</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="629"/>
        <source>%1：已取消，没有写出文件</source>
        <translation>%1: cancelled, nothing written</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="633"/>
        <location filename="../main_window.cpp" line="648"/>
        <source>失败</source>
        <translation>failed</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="635"/>
        <source>错误：%1</source>
        <translation>Error: %1</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="653"/>
        <source>未开始</source>
        <translation>not started</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="654"/>
        <source>已取消。</source>
        <translation>Cancelled.</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="654"/>
        <source>完成。</source>
        <translation>Done.</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="658"/>
        <source>有文档没有盖上章</source>
        <translation>Some documents were not stamped</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="658"/>
        <source>这些文档失败了，原因见日志：
%1</source>
        <translation>These documents failed; the log says why:
%1</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="660"/>
        <source>无法预览印章位置</source>
        <translation>Cannot show the seal&apos;s placement</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="710"/>
        <source>第 %1 页，共 %2 页</source>
        <translation>Page %1 of %2</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="763"/>
        <source>%1：不是 PDF 文件，没有加入</source>
        <translation>%1: not a PDF, not added</translation>
    </message>
</context>
<context>
    <name>stampgui::PageRenderer</name>
    <message>
        <location filename="../page_preview.cpp" line="36"/>
        <source>无法打开：不是可读的 PDF</source>
        <translation>Cannot open: not a readable PDF</translation>
    </message>
    <message>
        <location filename="../page_preview.cpp" line="41"/>
        <source>需要密码</source>
        <translation>password needed</translation>
    </message>
    <message>
        <location filename="../page_preview.cpp" line="41"/>
        <source>密码不对</source>
        <translation>wrong password</translation>
    </message>
</context>
</TS>
