// Node operations: navigation, changes to the children, selection and the operations of the
// layer's own (normalised text, appending an element, the n-th node of a selection).
#include "XmlTestSupport.h"

using namespace vmoXML;

namespace {

class NodeOps : public XmlTest {};

// The names of a node's children, blank-separated: what a change did, whatever the
// parser's serialisation.
std::wstring childNames(const qi_ptr<xmlNode>& node)
{
    // Each name but the first gets a blank in front, so children a and c give "a c" and a node
    // without children gives an empty string. The walk ends when nextSibling() returns an empty
    // pointer.
    std::wstring names;
    for (qi_ptr<xmlNode> child = node->firstChild(); child; child = child->nextSibling())
        names += (names.empty() ? L"" : L" ") + str(child->nodeName());
    return names;
}

// Gives back the reference that a status-form call handed out through its out-parameter, for tests
// that do not keep the node. Null is accepted.
void drop(xmlNode* node)
{
    if (node)
        node->release();
}

// The root has five children: totalsize, two files, a comment and the third file. The comment
// stands between two files so that selecting "file" by index must step over it, while walking the
// siblings must meet it.
const wchar_t kListing[] =
    L"<list><totalsize>100</totalsize>"
    L"<file><name>a.txt</name><size>1</size></file>"
    L"<file><name>b.txt</name><size>2</size></file>"
    L"<!--between-->"
    L"<file><name>c.txt</name><size>3</size></file>"
    L"</list>";

TEST_F(NodeOps, NormalizedTextCollapsesRunsOfBlanksAndLineBreaks)
{
    struct Case { const wchar_t* text; const wchar_t* expected; };
    // In the first case the blanks at both ends vanish and the run of CR, LF and tab becomes one
    // space. The no-break space case keeps both of its ordinary spaces, because the character
    // between them is not a blank and so they form two runs of one.
    const Case cases[] = {
        {L"  a\r\n\tb  ", L"a b"},
        {L" \t\r\n ", L""},
        {L"a  b", L"a b"},
        {L"a\fb", L"a\fb"},             // only CR, LF, tab and space are collapsed
        {L"a \u00a0 b", L"a \u00a0 b"},
        {L"x", L"x"},
        {L"", L""},
    };
    FakeRef fake;
    qi_ptr<xmlNode> node = fakeNode(fake.get());
    // The status stays S_OK for the whole loop; each case replaces only the text that the fake
    // returns.
    fake->on("get_text").hr = S_OK;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        fake->on("get_text").withText(c.text);
        // The preset text shows that an empty result is really written: for the cases that expect
        // "", an untouched out would still read "before".
        vmo::VMOString out(L"before");
        EXPECT_EQ(xmlOk, node->normalizedText(out));
        EXPECT_EQ(c.expected, str(out));
        EXPECT_EQ(c.expected, str(node->normalizedText()));
    }
    // A text that cannot be read is an empty (not null) result, and still xmlOk.
    fake->on("get_text").hr = E_FAIL;
    vmo::VMOString out(L"before");
    EXPECT_EQ(xmlOk, node->normalizedText(out));
    // A length of 0 alone would not tell an empty string from a null one, so the pointer is
    // checked first.
    ASSERT_NE(nullptr, out.GetWide());
    EXPECT_EQ(0, out.GetLength());

    qi_ptr<xmlDocument> doc = loadDocument(L"<a>  one\n\t <b>two</b>   three </a>");
    ASSERT_TRUE(doc);
    doc->setPreserveWhiteSpace(true);
    // The blanks lie in the text around b and b's own text sits between them, so this passes only
    // if the runs are collapsed over the joined text of the whole subtree.
    EXPECT_EQ(L"one two three", str(doc->selectSingleNode(L"a")->normalizedText()));
}

TEST_F(NodeOps, SelectNodeAtGivesTheNodeAtAnIndexBelowTheCount)
{
    qi_ptr<xmlDocument> doc = loadDocument(kListing);
    ASSERT_TRUE(doc);
    qi_ptr<xmlNode> list = doc->firstChild();
    ASSERT_TRUE(list);
    struct Case { const wchar_t* expression; long index; xmlResult expected; const wchar_t* text; };
    // The text of a file element is its name and size joined, hence "a.txt1". Three files match,
    // so index 2 is the last valid one and 3 already fails; "nothing" matches no node, so even
    // index 0 is out of range.
    const Case cases[] = {
        {L"file", 0, xmlOk, L"a.txt1"},
        {L"file", 2, xmlOk, L"c.txt3"},
        {L"file", 3, xmlFailed, nullptr},
        {L"nothing", 0, xmlFailed, nullptr},
        {L"file/name", 1, xmlOk, L"b.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index);
        xmlNode* out = nullptr;
        EXPECT_EQ(c.expected, list->selectNodeAt(c.expression, c.index, &out));
        // held takes over the reference handed out through out, and stays empty when the call
        // failed and left out null. The value form below is asked separately and must agree with
        // it.
        qi_ptr<xmlNode> held(out);
        qi_ptr<xmlNode> value = list->selectNodeAt(c.expression, c.index);
        if (c.text) {
            ASSERT_TRUE(held);
            ASSERT_TRUE(value);
            EXPECT_EQ(c.text, str(held->text()));
            EXPECT_EQ(c.text, str(value->text()));
        } else {
            EXPECT_FALSE(held);
            EXPECT_FALSE(value);
        }
    }
    // A negative index reaches the platform, whose answer is mapped.
    FakeRef fake;
    FakeRef nodes({&IID_IXMLDOMNodeList});
    fake->on("selectNodes").hr = S_OK;
    fake->on("selectNodes").object = nodes.get();
    nodes->on("get_length").hr = S_OK;
    nodes->on("get_length").withNumber(3);
    // With a count of 3, an index of -1 passes a check for being below the count. The S_FALSE set
    // here can therefore come back as xmlFalse, and the fake records the -1 it was given.
    nodes->on("get_item").hr = S_FALSE;
    qi_ptr<xmlNode> node = fakeNode(fake.get());
    xmlNode* out = nullptr;
    EXPECT_EQ(xmlFalse, node->selectNodeAt(L"x", -1, &out));
    EXPECT_EQ(-1, nodes->lastCall("get_item")->number);
    // A failed count reads as 0: nothing can be below it.
    nodes->on("get_length").hr = E_FAIL;
    nodes->on("get_length").withNumber(0);
    // get_item is set to succeed so that xmlFailed can only come from the index check: 0 is not
    // below a count of 0.
    nodes->on("get_item").hr = S_OK;
    EXPECT_EQ(xmlFailed, node->selectNodeAt(L"x", 0, &out));
    // A failing selection is mapped.
    fake->on("selectNodes").hr = E_INVALIDARG;
    EXPECT_EQ(xmlInvalidArg, node->selectNodeAt(L"x", 0, &out));
    // The same out went through the three failing calls above, so this checks that none of them
    // wrote a node to it.
    EXPECT_EQ(nullptr, out);
}

TEST_F(NodeOps, AppendElementAddsANewLastChildInTheRightDocument)
{
    qi_ptr<xmlDocument> doc = createDocument();
    ASSERT_TRUE(doc);
    xmlNode* rootNode = nullptr;
    ASSERT_EQ(xmlOk, doc->appendElement(L"list", &rootNode));
    // root now owns the reference, and rootNode stays usable as a raw pointer for as long as root
    // lives.
    qi_ptr<xmlNode> root(rootNode);
    // The status form hands out a plain node over the appended element.
    EXPECT_EQ(static_cast<ptr_base*>(rootNode), [&] { ptr_base* p = nullptr; rootNode->queryAs(xmlIdNode, &p); p->release(); return p; }());
    // "<list/>" is seven characters long; cutting there ignores whatever the parser writes after
    // the root element, such as a line break.
    EXPECT_EQ(L"<list/>", str(doc->xml()).substr(0, 7));

    qi_ptr<xmlElement> file = root->appendElement(L"file");
    ASSERT_TRUE(file);
    EXPECT_EQ(L"file", str(file->tagName()));
    qi_ptr<xmlElement> name = file->appendElement(L"name");
    ASSERT_TRUE(name);
    name->setText(L"x");
    EXPECT_EQ(L"file", str(root->lastChild()->nodeName()));
    EXPECT_EQ(L"name", str(root->lastChild()->lastChild()->nodeName()));
    // The path file/name matches only if each element was appended below the node it was called
    // on, and not below the root of the document.
    EXPECT_EQ(L"x", str(root->selectSingleNode(L"file/name")->text()));

    // No document to make the element in: nothing is created.
    FakeRef orphan;
    // S_FALSE is a success code that comes without an object. appendElement has to treat the
    // absent document as a failure rather than go on with an empty pointer.
    orphan->on("get_ownerDocument").hr = S_FALSE;
    qi_ptr<xmlNode> node = fakeNode(orphan.get());
    xmlNode* out = nullptr;
    EXPECT_EQ(xmlFailed, node->appendElement(L"e", &out));
    EXPECT_TRUE(node->appendElement(L"e").isEmpty());
    EXPECT_EQ(0, orphan->callCount("createElement"));
    EXPECT_EQ(0, orphan->callCount("appendChild"));

    // createElement refusing the name is a failure of appendElement, whatever its status.
    FakeRef owner({&IID_IXMLDOMDocument});
    orphan->on("get_ownerDocument").hr = S_OK;
    orphan->on("get_ownerDocument").object = owner.get();
    // Elsewhere E_INVALIDARG is mapped to xmlInvalidArg, as selectNodeAt shows. Here the caller
    // gets xmlFailed instead, so code that calls appendElement cannot tell a bad name from other
    // failures.
    owner->on("createElement").hr = E_INVALIDARG;
    EXPECT_EQ(xmlFailed, node->appendElement(L"1bad", &out));
    EXPECT_EQ(1, owner->callCount("createElement"));
    // A refused name must stop the operation before the tree is touched, so appendChild is not
    // reached.
    EXPECT_EQ(0, orphan->callCount("appendChild"));
    EXPECT_EQ(nullptr, out);
}

TEST_F(NodeOps, NavigationReportsAbsenceAsFalse)
{
    qi_ptr<xmlDocument> doc = loadDocument(kListing);
    ASSERT_TRUE(doc);
    qi_ptr<xmlNode> list = doc->firstChild();
    ASSERT_TRUE(list);
    EXPECT_EQ(L"list", str(list->nodeName()));
    EXPECT_EQ(L"totalsize", str(list->firstChild()->nodeName()));
    EXPECT_EQ(L"file", str(list->lastChild()->nodeName()));
    EXPECT_EQ(L"file", str(list->firstChild()->nextSibling()->nodeName()));
    // The last child is the third file, and the node just before it is the comment, which
    // navigation does not skip.
    EXPECT_EQ(L"#comment", str(list->lastChild()->previousSibling()->nodeName()));
    EXPECT_EQ(L"list", str(list->firstChild()->parentNode()->nodeName()));
    qi_ptr<xmlDocument> owner = list->ownerDocument();
    ASSERT_TRUE(owner);
    EXPECT_EQ(str(doc->xml()), str(owner->xml()));

    // The leaf is the text node "100" inside totalsize. It has no children, siblings or
    // attributes, which makes it fit for the checks of absence below.
    qi_ptr<xmlNode> leaf = list->firstChild()->firstChild();
    ASSERT_TRUE(leaf);
    // This address is only compared, never dereferenced. It shows that xmlFalse leaves the
    // out-parameter untouched, so a caller that reads it without looking at the status must have
    // initialised it.
    xmlNode* sentinel = reinterpret_cast<xmlNode*>(0x10);
    xmlNode* out = sentinel;
    EXPECT_EQ(xmlFalse, leaf->firstChild(&out));
    EXPECT_EQ(sentinel, out);
    EXPECT_TRUE(leaf->firstChild().isEmpty());
    EXPECT_TRUE(leaf->nextSibling().isEmpty());
    EXPECT_TRUE(doc->parentNode().isEmpty());
    xmlNamedNodeMap* map = nullptr;
    EXPECT_EQ(xmlFalse, leaf->attributes(&map));

    bool children = false;
    EXPECT_EQ(xmlOk, list->hasChildNodes(&children));
    EXPECT_TRUE(children);
    // No children: the parser answers false or S_FALSE (and then leaves the flag alone).
    children = true;
    const xmlResult leafResult = leaf->hasChildNodes(&children);
    // The flag went in as true, which keeps the two answers apart: xmlOk must have overwritten it
    // with false, while xmlFalse must have left it as it was.
    if (leafResult == xmlOk) {
        EXPECT_FALSE(children);
    } else {
        EXPECT_TRUE(leafResult == xmlFalse && children);
    }

    xmlNodeList* kids = nullptr;
    ASSERT_EQ(xmlOk, list->childNodes(&kids));
    qi_ptr<xmlNodeList> held(kids);
    // The comment counts as a child here, next to totalsize and the three files.
    EXPECT_EQ(5, held->length());
}

TEST_F(NodeOps, NodeKindsNamesAndValues)
{
    qi_ptr<xmlDocument> doc = loadDocument(
        L"<?pi d?><r xmlns:q='urn:q' a='v'>t<q:e/><![CDATA[c]]><!--m--></r>");
    ASSERT_TRUE(doc);
    qi_ptr<xmlNode> root = doc->selectSingleNode(L"r");
    ASSERT_TRUE(root);
    struct Case { qi_ptr<xmlNode> node; xmlNodeType kind; const wchar_t* typeString; };
    // The children of r are, in order, the text t, the element q:e, the CDATA section and the
    // comment, so two steps from the first child reach the CDATA section. The attribute is no
    // child of r; it is fetched by converting root to an element and asking that for it.
    const Case cases[] = {
        {qi_ptr<xmlNode>(doc), xmlDocumentNode, L"document"},
        {doc->firstChild(), xmlProcessingInstructionNode, L"processinginstruction"},
        {root, xmlElementNode, L"element"},
        {root->firstChild(), xmlTextNode, L"text"},
        {root->firstChild()->nextSibling()->nextSibling(), xmlCDATASectionNode, L"cdatasection"},
        {root->lastChild(), xmlCommentNode, L"comment"},
        {qi_ptr<xmlNode>(qi_ptr<xmlElement>(root)->getAttributeNode(L"a")), xmlAttributeNode, L"attribute"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.node);
        SCOPED_TRACE(str(c.node->nodeName()));
        // Starts as a kind that no case expects, so a call that returns xmlOk without writing the
        // kind is noticed.
        xmlNodeType kind = xmlOtherNode;
        EXPECT_EQ(xmlOk, c.node->nodeType(&kind));
        EXPECT_EQ(c.kind, kind);
        EXPECT_EQ(c.typeString, str(c.node->nodeTypeString()));
    }
    qi_ptr<xmlNode> qualified = root->firstChild()->nextSibling();
    EXPECT_EQ(L"q:e", str(qualified->nodeName()));
    EXPECT_EQ(L"e", str(qualified->baseName()));
    EXPECT_EQ(L"q", str(qualified->prefix()));
    EXPECT_EQ(L"urn:q", str(qualified->namespaceURI()));

    // Values: text-bearing nodes have one, elements none.
    qi_ptr<xmlNode> text = root->firstChild();
    EXPECT_EQ(L"t", str(text->nodeValue()));
    EXPECT_EQ(xmlOk, text->setNodeValue(L"new"));
    EXPECT_EQ(L"new", str(text->text()));
    // The wide literal above and the string object here use different argument types, and both
    // must reach the node.
    EXPECT_EQ(xmlOk, text->setNodeValue(vmo::VMOString(L"newer")));
    EXPECT_EQ(L"newer", str(text->nodeValue()));
    vmo::VMOString value(L"before");
    // For an element the two forms differ: the status form reports something other than xmlOk and
    // leaves the string alone, while the value form has no status to give and returns an empty
    // string.
    EXPECT_NE(xmlOk, root->nodeValue(value));
    EXPECT_EQ(L"before", str(value));
    EXPECT_EQ(L"", str(root->nodeValue()));

    qi_ptr<xmlNode> attribute{qi_ptr<xmlElement>(root)->getAttributeNode(L"a")};
    ASSERT_TRUE(attribute);
    EXPECT_EQ(L"v", str(attribute->nodeValue()));
    bool specified = false;
    EXPECT_EQ(xmlOk, attribute->specified(&specified));
    EXPECT_TRUE(specified);


    // Elements without a data type give their text as typed value. (A fresh document: the
    // parser frees replaced children that other objects still hold.)
    qi_ptr<xmlDocument> other = loadDocument(L"<size a='1'>12</size>");
    ASSERT_TRUE(other);
    qi_ptr<xmlNode> size = other->firstChild();
    EXPECT_EQ(L"12", str(size->nodeTypedValue()));
    // setText swaps the content for a single text but keeps the attribute. The serialised form
    // puts the attribute value in double quotes although the source used single ones.
    EXPECT_EQ(xmlOk, size->setText(L"replaced"));
    EXPECT_EQ(L"<size a=\"1\">replaced</size>", str(size->xml()));
}

TEST_F(NodeOps, ChildrenAreInsertedRemovedAndReplaced)
{
    qi_ptr<xmlDocument> doc = loadDocument(L"<r><a/><c/></r>");
    ASSERT_TRUE(doc);
    qi_ptr<xmlNode> root = doc->selectSingleNode(L"r");
    qi_ptr<xmlNode> a = root->firstChild();
    qi_ptr<xmlNode> c = root->lastChild();

    qi_ptr<xmlElement> b = doc->createElement(L"b");
    // out is reused for every call in this test. Each successful call hands out a reference, so it
    // has to be taken over by a qi_ptr or dropped before the next call overwrites the pointer.
    xmlNode* out = nullptr;
    ASSERT_EQ(xmlOk, root->insertBefore(b.get(), c.get(), &out));
    qi_ptr<xmlNode> inserted(out);
    EXPECT_EQ(L"b", str(inserted->nodeName()));
    EXPECT_NE(static_cast<xmlNode*>(b.get()), inserted.get()) << "a new plain node is handed out";
    EXPECT_EQ(L"a b c", childNames(root));

    // An empty reference appends.
    qi_ptr<xmlElement> d = doc->createElement(L"d");
    ASSERT_EQ(xmlOk, root->insertBefore(d.get(), nullptr, &out));
    drop(out);
    EXPECT_EQ(L"a b c d", childNames(root));

    ASSERT_EQ(xmlOk, root->removeChild(a.get(), &out));
    qi_ptr<xmlNode> removed(out);
    EXPECT_EQ(L"a", str(removed->nodeName()));
    // The removed node outlives its removal because the caller holds it; it merely has no parent
    // any more.
    EXPECT_TRUE(removed->parentNode().isEmpty());
    EXPECT_EQ(L"b c d", childNames(root));

    // The new node comes first and the one it replaces second. The a removed above goes back in at
    // the place of c, which turns "b c d" into "b a d", and c is handed out.
    ASSERT_EQ(xmlOk, root->replaceChild(a.get(), c.get(), &out));
    qi_ptr<xmlNode> replaced(out);
    EXPECT_EQ(L"c", str(replaced->nodeName()));
    EXPECT_EQ(L"b a d", childNames(root));

    qi_ptr<xmlElement> e = doc->createElement(L"e");
    ASSERT_EQ(xmlOk, root->appendChild(e.get(), &out));
    drop(out);
    EXPECT_EQ(L"b a d e", childNames(root));
}

TEST_F(NodeOps, NodeArgumentsAreBorrowedAndPassedAsTheirPlatformNodes)
{
    FakeRef parent;
    FakeRef child;
    FakeRef other;
    qi_ptr<xmlNode> node = fakeNode(parent.get());
    qi_ptr<xmlNode> newChild = fakeNode(child.get());
    qi_ptr<xmlNode> refChild = fakeNode(other.get());
    parent->on("insertBefore").hr = S_OK;
    parent->on("insertBefore").object = child.get();

    xmlNode* out = nullptr;
    ASSERT_EQ(xmlOk, node->insertBefore(newChild.get(), refChild.get(), &out));
    drop(out);
    // The new child travels as a plain interface pointer, while the reference child is packed in a
    // variant. That is why the fake records them in different fields.
    const FakeCall* call = parent->lastCall("insertBefore");
    EXPECT_EQ(child->node(), call->objects[0]);
    EXPECT_EQ(VT_DISPATCH, call->vt);
    EXPECT_EQ(static_cast<IUnknown*>(other->node()), call->variantObject);

    ASSERT_EQ(xmlOk, node->insertBefore(newChild.get(), nullptr, &out));
    drop(out);
    call = parent->lastCall("insertBefore");
    // A null reference child is still sent as VT_DISPATCH with an empty pointer, not as a variant
    // of another type.
    EXPECT_EQ(VT_DISPATCH, call->vt);
    EXPECT_EQ(nullptr, call->variantObject);
    // The caller's objects keep their references; the platform's references were given back.
    EXPECT_EQ(2, child->refs());
    EXPECT_EQ(2, other->refs());

    parent->on("replaceChild").hr = S_OK;
    parent->on("replaceChild").object = other.get();
    ASSERT_EQ(xmlOk, node->replaceChild(newChild.get(), refChild.get(), &out));
    drop(out);
    EXPECT_EQ(child->node(), parent->lastCall("replaceChild")->objects[0]);
    // Unlike insertBefore, replaceChild passes both nodes as plain pointers, the new one first and
    // the old one second.
    EXPECT_EQ(other->node(), parent->lastCall("replaceChild")->objects[1]);

    // An empty argument reaches the platform as an empty pointer.
    parent->on("appendChild").hr = E_INVALIDARG;
    EXPECT_EQ(xmlInvalidArg, node->appendChild(nullptr, &out));
    EXPECT_EQ(nullptr, parent->lastCall("appendChild")->objects[0]);

    // innerNode is the platform node itself, without a reference.
    const long refs = parent->refs();
    EXPECT_EQ(parent->node(), node->innerNode());
    EXPECT_EQ(node->innerNode(), node->innerNode());
    EXPECT_EQ(refs, parent->refs());
}

TEST_F(NodeOps, SelectionsFollowTheDocumentsSelectionLanguage)
{
    qi_ptr<xmlDocument> doc = loadDocument(kListing);
    ASSERT_TRUE(doc);
    qi_ptr<xmlNode> list = doc->firstChild();
    // The expression is evaluated from list, so "file" matches its direct children and leaves out
    // totalsize and the comment.
    qi_ptr<xmlNodeList> files = list->selectNodes(L"file");
    ASSERT_TRUE(files);
    EXPECT_EQ(3, files->length());
    EXPECT_EQ(L"b.txt", str(list->selectSingleNode(L"file/name[. = 'b.txt']")->text()));

    xmlNode* sentinel = reinterpret_cast<xmlNode*>(0x10);
    xmlNode* out = sentinel;
    EXPECT_EQ(xmlFalse, list->selectSingleNode(L"nothing", &out));
    EXPECT_EQ(sentinel, out);

    // 4.0 counts positions from 1, the 3.0 pattern language from 0.
    const wchar_t* first = expectedParser() == Parser::V30 ? L"b.txt" : L"a.txt";
    EXPECT_EQ(first, str(list->selectSingleNode(L"file[1]")->selectSingleNode(L"name")->text()));
}

} // namespace
