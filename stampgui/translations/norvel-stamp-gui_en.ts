<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>stampgui::FanView</name>
    <message>
        <location filename="../fan_view.cpp" line="59"/>
        <source>无法打开盖好章的文档</source>
        <translation>Cannot open the stamped document</translation>
    </message>
    <message>
        <location filename="../fan_view.cpp" line="60"/>
        <source>无法显示骑缝</source>
        <translation>Cannot show the edges</translation>
    </message>
    <message>
        <location filename="../fan_view.cpp" line="89"/>
        <source>这份文档没有骑缝章</source>
        <translation>This document has no riding seal</translation>
    </message>
    <message>
        <location filename="../fan_view.cpp" line="156"/>
        <source>选项已改，点“试盖”重新查看</source>
        <translation>The options changed; click “Trial stamp” to see them</translation>
    </message>
</context>
<context>
    <name>stampgui::StampJob</name>
    <message>
        <location filename="../job.cpp" line="38"/>
        <source>图片没有标明分辨率，无法按毫米放印章：请填写“图片分辨率”。</source>
        <translation>The pictures state no resolution, so the seal cannot be placed in millimetres: fill in “Picture resolution”.</translation>
    </message>
    <message>
        <location filename="../job.cpp" line="259"/>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
</context>
<context>
    <name>stampgui::MainWindow</name>
    <message>
        <location filename="../main_window.cpp" line="132"/>
        <source>PDF 文件 (*.pdf *.PDF)</source>
        <translation>PDF files (*.pdf *.PDF)</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="140"/>
        <source>输出文件夹</source>
        <translation>Output folder</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="143"/>
        <source>选择印章图片</source>
        <translation>Choose the seal picture</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="144"/>
        <source>PNG 图片 (*.png *.PNG)</source>
        <translation>PNG pictures (*.png *.PNG)</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="147"/>
        <source>选择证书文件</source>
        <translation>Choose the certificate file</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="148"/>
        <source>PKCS#12 证书 (*.p12 *.pfx)</source>
        <translation>PKCS#12 certificates (*.p12 *.pfx)</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="155"/>
        <source>%1：没有能打开文件夹的程序</source>
        <translation>%1: no program to open the folder with</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="188"/>
        <source>PDF 骑缝章</source>
        <translation>Seal PDFs</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="203"/>
        <source>文档</source>
        <translation>Documents</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="206"/>
        <source>文件</source>
        <translation>File</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="206"/>
        <source>页数</source>
        <translation>Pages</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="206"/>
        <source>状态</source>
        <translation>Status</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="213"/>
        <source>添加文件…</source>
        <translation>Add files…</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="214"/>
        <source>添加文件夹…</source>
        <translation>Add folder…</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="215"/>
        <source>移除</source>
        <translation>Remove</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="223"/>
        <source>受保护的文档才需要</source>
        <translation>only for protected documents</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="224"/>
        <source>PDF 密码：</source>
        <translation>PDF password:</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="228"/>
        <source>印章</source>
        <translation>Seal</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="237"/>
        <source>最近用过的印章</source>
        <translation>Recently used seals</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="240"/>
        <source>选择印章…</source>
        <translation>Choose seal…</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="243"/>
        <source>白色变透明（纸上扫描的印章）</source>
        <translation>Make white transparent (a seal scanned from paper)</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="248"/>
        <source>骑缝章</source>
        <translation>Cross-page seal</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="250"/>
        <source>盖骑缝章</source>
        <translation>Riding seal across the pages</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="253"/>
        <source>右边</source>
        <translation>Right</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="254"/>
        <source>左边</source>
        <translation>Left</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="255"/>
        <source>上边</source>
        <translation>Top</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="256"/>
        <source>下边</source>
        <translation>Bottom</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="257"/>
        <source>骑在哪条边：</source>
        <translation>Edge:</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="260"/>
        <location filename="../main_window.cpp" line="282"/>
        <source> %</source>
        <translation> %</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="261"/>
        <source>印章在页面上的高度：0 顶端，100 底端</source>
        <translation>The seal&apos;s height on the page: 0 top, 100 bottom</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="268"/>
        <source>位置：</source>
        <translation>Position:</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="272"/>
        <location filename="../main_window.cpp" line="347"/>
        <location filename="../main_window.cpp" line="913"/>
        <source> 毫米</source>
        <translation> mm</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="273"/>
        <location filename="../main_window.cpp" line="348"/>
        <source>印章宽度：</source>
        <translation>Seal width:</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="276"/>
        <source> dpi</source>
        <translation> dpi</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="277"/>
        <source>按图片所写</source>
        <translation>As the picture states</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="278"/>
        <source>页面图片没有写明分辨率时，按这个分辨率换算毫米（只用于图片）</source>
        <translation>For page pictures that state no resolution: millimetres are counted at this one (pictures only)</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="279"/>
        <source>图片分辨率：</source>
        <translation>Picture resolution:</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="283"/>
        <source>不透明度：</source>
        <translation>Opacity:</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="286"/>
        <source>全部页</source>
        <translation>All pages</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="287"/>
        <source>奇数页</source>
        <translation>Odd pages</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="288"/>
        <source>偶数页</source>
        <translation>Even pages</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="289"/>
        <location filename="../main_window.cpp" line="334"/>
        <source>指定页</source>
        <translation>These pages</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="291"/>
        <source>如 1-3,7 或 5-</source>
        <translation>e.g. 1-3,7 or 5-</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="294"/>
        <source>盖章页：</source>
        <translation>Pages:</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="295"/>
        <source>裁掉印章四周的透明边</source>
        <translation>Trim the seal&apos;s transparent margins</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="301"/>
        <source>不限</source>
        <translation>No limit</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="302"/>
        <source>每一枚印章最多分成几片；页多时盖几枚，切片才不会太窄</source>
        <translation>How many slices one seal is cut into at most; a long document gets several seals, so that no slice is too narrow</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="303"/>
        <source>每枚印章最多分几片：</source>
        <translation>Slices per seal at most:</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="307"/>
        <location filename="../main_window.cpp" line="354"/>
        <source> 度</source>
        <translation>°</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="308"/>
        <source>印章顺时针转的角度，骑缝章和普通章都转</source>
        <translation>Degrees the seals are turned clockwise, riding and ordinary seals alike</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="309"/>
        <source>旋转：</source>
        <translation>Rotation:</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="312"/>
        <source>像手盖的一样（位置和角度略有偏差）</source>
        <translation>Look stamped by hand (place and angle a little off)</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="315"/>
        <source>同一个编号盖出同样的偏差</source>
        <translation>The same number gives the same variation</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="316"/>
        <source>换一个</source>
        <translation>Another</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="321"/>
        <source>偏差编号：</source>
        <translation>Variation number:</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="324"/>
        <source>普通印章</source>
        <translation>Ordinary seals</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="328"/>
        <source>不盖</source>
        <translation>None</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="329"/>
        <source>首页</source>
        <translation>First page</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="330"/>
        <source>末页</source>
        <translation>Last page</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="331"/>
        <source>每一页</source>
        <translation>Every page</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="332"/>
        <source>除首页外</source>
        <translation>All but the first</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="333"/>
        <source>除末页外</source>
        <translation>All but the last</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="336"/>
        <source>如 1,3-4</source>
        <translation>e.g. 1,3-4</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="339"/>
        <source>盖在：</source>
        <translation>On:</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="341"/>
        <source>右下角；在预览页面上点击选定位置</source>
        <translation>Bottom right; click the page preview to place it</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="342"/>
        <source>印章中心到页面左上角的距离，毫米：横,竖</source>
        <translation>The seal&apos;s centre from the page&apos;s top-left corner in millimetres: across,down</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="343"/>
        <source>位置（毫米）：</source>
        <translation>Place (mm):</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="349"/>
        <source>单独旋转</source>
        <translation>Own turn</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="350"/>
        <source>不勾选时按上面“旋转”的角度</source>
        <translation>Unchecked: turned as “Rotation” above says</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="358"/>
        <source>这枚的旋转：</source>
        <translation>This seal’s turn:</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="361"/>
        <source>已经放好的其他印章，和上面这一枚一起盖</source>
        <translation>The other seals placed, laid together with the one above</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="363"/>
        <source>放好这一枚，再放一枚</source>
        <translation>Keep this seal, place another</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="364"/>
        <source>移除选中的</source>
        <translation>Remove the selected</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="367"/>
        <source>其他印章：</source>
        <translation>Other seals:</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="371"/>
        <source>数字签名</source>
        <translation>Digital signature</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="374"/>
        <source>不签名</source>
        <translation>No signature</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="375"/>
        <source>自制证书</source>
        <translation>Self-made certificate</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="376"/>
        <source>PKCS#12 证书文件</source>
        <translation>PKCS#12 certificate file</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="377"/>
        <source>签名：</source>
        <translation>Signing:</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="379"/>
        <source>签名人的名字</source>
        <translation>The signer&apos;s name</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="380"/>
        <source>证书上的名字：</source>
        <translation>Name on the certificate:</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="383"/>
        <source>选择…</source>
        <translation>Choose…</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="386"/>
        <source>证书文件：</source>
        <translation>Certificate file:</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="389"/>
        <source>只在这次盖章时用，不会保存</source>
        <translation>Used for this run only, never saved</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="390"/>
        <source>证书密码：</source>
        <translation>Certificate password:</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="391"/>
        <source>签名显示在普通印章上</source>
        <translation>Show the signature on the ordinary seal</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="395"/>
        <source>输出</source>
        <translation>Output</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="397"/>
        <source>保存到文件夹：</source>
        <translation>Save into folder:</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="399"/>
        <source>浏览…</source>
        <translation>Browse…</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="400"/>
        <source>保存在原文件旁，文件名加后缀：</source>
        <translation>Save beside the original, with suffix:</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="402"/>
        <source>覆盖已有的输出文件（也允许给已签名的文档盖章）</source>
        <translation>Replace existing outputs (also stamps signed documents)</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="416"/>
        <source>页面</source>
        <translation>Page</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="419"/>
        <source>骑缝展开</source>
        <translation>Edges fanned</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="420"/>
        <source>盖好章的每一页的边缘按印章的顺序并排，看骑缝章能否拼回完整</source>
        <translation>Each stamped page&apos;s edge side by side in the seal&apos;s order, to see the riding seal reassemble</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="428"/>
        <source>上一页</source>
        <translation>Previous</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="429"/>
        <source>下一页</source>
        <translation>Next</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="1198"/>
        <source>无法试盖</source>
        <translation>Cannot trial-stamp</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="1382"/>
        <location filename="../main_window.cpp" line="1389"/>
        <source>先点“试盖”或盖章</source>
        <translation>Click “Trial stamp” or Start first</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="1432"/>
        <source>%1：不是 PDF 文件或页面图片（JPEG、PNG），没有加入</source>
        <translation>%1: not a PDF or a page picture (JPEG, PNG); not added</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="444"/>
        <source>开始盖章</source>
        <translation>Start</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="445"/>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="446"/>
        <source>打开输出文件夹</source>
        <translation>Open output folder</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="514"/>
        <source>无法显示这一页</source>
        <translation>Cannot show this page</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="726"/>
        <source>无法读取</source>
        <translation>unreadable</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="728"/>
        <source>需要密码</source>
        <translation>password needed</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="731"/>
        <location filename="../main_window.cpp" line="761"/>
        <location filename="../main_window.cpp" line="1076"/>
        <source>待盖章</source>
        <translation>ready</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="801"/>
        <source>%1：无法读取印章图片</source>
        <translation>%1: cannot read the seal picture</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="912"/>
        <source>%1 页，%2，%3 毫米</source>
        <translation>pages %1, %2, %3 mm</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="913"/>
        <source>右下角</source>
        <translation>bottom right</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="1014"/>
        <source>没有印章</source>
        <translation>No seal</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="1014"/>
        <source>请先选择一个印章图片。</source>
        <translation>Choose a seal picture first.</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="1018"/>
        <location filename="../main_window.cpp" line="1095"/>
        <source>没有要盖的章</source>
        <translation>Nothing to stamp</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="1095"/>
        <source>请选择盖骑缝章，或者选择普通印章盖在哪些页。</source>
        <translation>Turn the riding seal on, or choose the pages for an ordinary seal.</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="1022"/>
        <source>没有签名人</source>
        <translation>No signer</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="1022"/>
        <source>自制证书需要签名人的名字。</source>
        <translation>A self-made certificate needs the signer&apos;s name.</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="1026"/>
        <source>没有证书文件</source>
        <translation>No certificate file</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="1026"/>
        <source>请选择 PKCS#12 证书文件（.p12）。</source>
        <translation>Choose a PKCS#12 certificate file (.p12).</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="1030"/>
        <source>没有输出文件夹</source>
        <translation>No output folder</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="1030"/>
        <source>请选择输出文件夹，或者选“保存在原文件旁”。</source>
        <translation>Choose an output folder, or “save beside the original”.</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="1034"/>
        <source>没有后缀</source>
        <translation>No suffix</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="1034"/>
        <source>保存在原文件旁时需要一个文件名后缀，以免覆盖原文件。</source>
        <translation>Saving beside the original needs a suffix, so that the original is not replaced.</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="1048"/>
        <location filename="../main_window.cpp" line="1190"/>
        <source>等待</source>
        <translation>waiting</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="1077"/>
        <source>输出重名</source>
        <translation>Outputs of one name</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="1070"/>
        <source>%1 和 %2 会写到同一个文件 %3。</source>
        <translation>%1 and %2 would both be written to %3.</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="130"/>
        <source>添加 PDF 文件或页面图片</source>
        <translation>Add PDFs or page pictures</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="131"/>
        <source>PDF 文件和页面图片 (*.pdf *.PDF *.jpg *.JPG *.jpeg *.JPEG *.png *.PNG)</source>
        <translation>PDFs and page pictures (*.pdf *.PDF *.jpg *.JPG *.jpeg *.JPEG *.png *.PNG)</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="132"/>
        <source>页面图片 (*.jpg *.JPG *.jpeg *.JPEG *.png *.PNG)</source>
        <translation>Page pictures (*.jpg *.JPG *.jpeg *.JPEG *.png *.PNG)</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="137"/>
        <source>添加文件夹中的 PDF 和页面图片</source>
        <translation>Add the PDFs and page pictures of a folder</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="434"/>
        <source>试盖</source>
        <translation>Trial stamp</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="435"/>
        <source>在内存中盖一遍章（不写文件），在“骑缝展开”里看每一页的边缘</source>
        <translation>Stamp in memory (no file written) and see every page’s edge under “Edges fanned”</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="756"/>
        <source>%1 等 %2 张图片</source>
        <translation>%1 … (%2 pictures)</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="774"/>
        <source>%1：文件夹里没有 PDF 文件或页面图片</source>
        <translation>%1: the folder has no PDFs or page pictures</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="915"/>
        <source>，转 %1 度</source>
        <translation>, turned %1°</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="929"/>
        <source>这张图片没有写明分辨率，无法用点击确定印章的位置</source>
        <translation>This picture states no resolution; give one to place a seal by a click</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="1018"/>
        <source>请选择盖骑缝章，或者选择普通印章盖在哪些页，或者只签名。</source>
        <translation>Choose the riding seal, pages for an ordinary seal, or signing alone.</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="1053"/>
        <source>页面图片不能签名：%1 只盖章</source>
        <translation>Page pictures cannot be signed: %1 is only sealed</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="1114"/>
        <source>开始：%1 个文档</source>
        <translation>Started: %1 documents</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="1127"/>
        <source>正在盖章…</source>
        <translation>stamping…</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="1156"/>
        <source>已盖章</source>
        <translation>stamped</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="1157"/>
        <source>%1 → %2</source>
        <translation>%1 → %2</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="1164"/>
        <source>已取消</source>
        <translation>cancelled</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="1165"/>
        <source>%1：已取消，没有写出文件</source>
        <translation>%1: cancelled, nothing written</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="1169"/>
        <location filename="../main_window.cpp" line="1186"/>
        <source>失败</source>
        <translation>failed</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="1171"/>
        <source>错误：%1</source>
        <translation>Error: %1</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="1191"/>
        <source>未开始</source>
        <translation>not started</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="1192"/>
        <source>已取消。</source>
        <translation>Cancelled.</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="1192"/>
        <source>完成。</source>
        <translation>Done.</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="1196"/>
        <source>有文档没有盖上章</source>
        <translation>Some documents were not stamped</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="1196"/>
        <source>这些文档失败了，原因见日志：
%1</source>
        <translation>These documents failed; the log says why:
%1</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="1267"/>
        <source>第 %1 页，共 %2 页</source>
        <translation>Page %1 of %2</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="1282"/>
        <source>无法显示这一页：%1</source>
        <translation>Cannot show this page: %1</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="1375"/>
        <source>骑缝展开只用于 PDF 文档</source>
        <translation>Edges are fanned for PDF documents only</translation>
    </message>
    <message>
        <location filename="../main_window.cpp" line="1403"/>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
</context>
<context>
    <name>stampgui::PageRenderer</name>
    <message>
        <location filename="../page_preview.cpp" line="37"/>
        <source>无法打开：不是可读的 PDF</source>
        <translation>Cannot open: not a readable PDF</translation>
    </message>
    <message>
        <location filename="../page_preview.cpp" line="42"/>
        <source>需要密码</source>
        <translation>password needed</translation>
    </message>
    <message>
        <location filename="../page_preview.cpp" line="42"/>
        <source>密码不对</source>
        <translation>wrong password</translation>
    </message>
</context>
<context>
    <name>stampgui::PictureFrames</name>
    <message>
        <location filename="../live_placement.cpp" line="152"/>
        <source>内存不足</source>
        <translation>not enough memory</translation>
    </message>
</context>
</TS>
