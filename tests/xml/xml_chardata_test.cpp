// Character data, processing instructions, entities and document types.
#include "XmlTestSupport.h"

using namespace vmoXML;

namespace {

// Exercises the wrappers for text, comments, CDATA sections, processing instructions, entities and
// document types. Some tests load a short document, change it through a wrapper and read it back.
// The others set the status and result of a named platform method on a FakeRef, call the wrapper
// and compare what comes out. A fake keeps its settings until they are changed, so later steps of
// a test depend on the earlier ones.
class CharacterData : public XmlTest {};

TEST_F(CharacterData, DataIsReadAndChangedInPlace)
{
    qi_ptr<xmlDocument> doc = loadDocument(L"<r>hello<!--note--></r>");
    ASSERT_TRUE(doc);
    qi_ptr<xmlText> text(doc->selectSingleNode(L"r")->firstChild());
    qi_ptr<xmlComment> comment(doc->selectSingleNode(L"r")->lastChild());
    ASSERT_TRUE(text);
    ASSERT_TRUE(comment);

    EXPECT_EQ(L"hello", str(text->data()));
    EXPECT_EQ(5, text->length());
    EXPECT_EQ(xmlOk, text->appendData(L" world"));
    EXPECT_EQ(L"hello world", str(text->data()));
    // The character goes in as data, not as markup, so it reads back unescaped. Offsets count from
    // zero: after the deletion at 0 the text is "hello world", replacing five characters gives
    // "HELLO world", and the five from offset 6 are "world".
    EXPECT_EQ(xmlOk, text->insertData(0, L">"));
    EXPECT_EQ(L">hello world", str(text->data()));
    EXPECT_EQ(xmlOk, text->deleteData(0, 1));
    EXPECT_EQ(xmlOk, text->replaceData(0, 5, L"HELLO"));
    vmo::VMOString part(L"before");
    EXPECT_EQ(xmlOk, text->substringData(6, 5, part));
    EXPECT_EQ(L"world", str(part));
    EXPECT_EQ(xmlOk, text->setData(L"new"));
    EXPECT_EQ(L"new", str(text->data()));
    // The wrapper edits the node inside the tree, so the parent's markup shows the change and the
    // comment beside it is untouched.
    EXPECT_EQ(L"<r>new<!--note--></r>", str(doc->selectSingleNode(L"r")->xml()));

    // Ranges outside the data are the platform's to judge.
    EXPECT_EQ(xmlInvalidArg, text->deleteData(10, 1));
    // The data is now "new", three characters, so offset 10 lies past its end. The known value
    // shows that a failed call leaves the output string alone.
    part = L"before";
    EXPECT_NE(xmlOk, text->substringData(10, 1, part));
    EXPECT_EQ(L"before", str(part));

    EXPECT_EQ(L"note", str(comment->data()));
    EXPECT_EQ(xmlOk, comment->appendData(L"s"));
    EXPECT_EQ(L"notes", str(comment->data()));
}

TEST_F(CharacterData, SplitTextHandsOutATextObject)
{
    // A CDATA section is also a text node, and splitText belongs to the text interface, so each
    // fake answers to both.
    FakeRef cdata({&IID_IXMLDOMCDATASection, &IID_IXMLDOMText});
    FakeRef rest({&IID_IXMLDOMCDATASection, &IID_IXMLDOMText});
    qi_ptr<xmlCDATASection> section{fakeNode(cdata.get())};
    ASSERT_TRUE(section);
    cdata->on("splitText").hr = S_OK;
    cdata->on("splitText").object = rest.get();

    xmlText* out = nullptr;
    ASSERT_EQ(xmlOk, section->splitText(3, &out));
    qi_ptr<xmlText> split(out);
    EXPECT_EQ(3, cdata->lastCall("splitText")->number);
    // The lambda returns the reference that queryAs added and compares only the address, which
    // stays valid because split still holds the object.
    EXPECT_EQ(static_cast<ptr_base*>(split.get()), [&] { ptr_base* p = nullptr; split->queryAs(xmlIdText, &p); p->release(); return p; }());
    // The split-off part is a CDATA section on the platform: a query makes one of it.
    qi_ptr<xmlCDATASection> again(split);
    EXPECT_FALSE(again.isEmpty());

    // The result object from the earlier call is still set on the fake, so the wrapper has to go
    // by the status to leave the output null.
    cdata->on("splitText").hr = E_INVALIDARG;
    xmlText* untouched = nullptr;
    EXPECT_EQ(xmlInvalidArg, section->splitText(99, &untouched));
    EXPECT_EQ(nullptr, untouched);
}

TEST_F(CharacterData, ProcessingInstructionTargetAndData)
{
    // The target ends at the first white space; all that follows, "run fast", is the data.
    qi_ptr<xmlDocument> doc = loadDocument(L"<?job run fast?><r/>");
    ASSERT_TRUE(doc);
    qi_ptr<xmlProcessingInstruction> pi(doc->firstChild());
    ASSERT_TRUE(pi);
    EXPECT_EQ(L"job", str(pi->target()));
    EXPECT_EQ(L"run fast", str(pi->data()));
    EXPECT_EQ(xmlOk, pi->setData(L"slow"));
    EXPECT_EQ(L"slow", str(pi->data()));
}

TEST_F(CharacterData, EntitiesAndDocumentTypesForwardToThePlatform)
{
    FakeRef fake({&IID_IXMLDOMEntity, &IID_IXMLDOMDocumentType});
    FakeRef map({&IID_IXMLDOMNamedNodeMap});
    qi_ptr<xmlEntity> entity{fakeNode(fake.get())};
    qi_ptr<xmlDocumentType> doctype{fakeNode(fake.get())};
    ASSERT_TRUE(entity);
    ASSERT_TRUE(doctype);

    fake->on("get_notationName").hr = S_OK;
    fake->on("get_notationName").withText(L"gif");
    EXPECT_EQ(L"gif", str(entity->notationName()));
    // The call still succeeds but yields no text. The accessor must turn that into a text with a
    // non-null pointer.
    fake->on("get_notationName").hasText = false;
    ASSERT_NE(nullptr, entity->notationName().GetWide());

    fake->on("get_name").hr = S_OK;
    fake->on("get_name").withText(L"list");
    EXPECT_EQ(L"list", str(doctype->name()));

    for (const char* m : {"get_entities", "get_notations"}) {
        fake->on(m).hr = S_OK;
        fake->on(m).object = map.get();
    }
    // Both maps are held at once, since a freed object's address could be used again and make the
    // comparison meaningless.
    qi_ptr<xmlNamedNodeMap> first = doctype->entities();
    qi_ptr<xmlNamedNodeMap> second = doctype->entities();
    ASSERT_TRUE(first);
    EXPECT_NE(first.get(), second.get()) << "a new map object on each call";
    EXPECT_TRUE(doctype->notations());
    // S_FALSE passes the SUCCEEDED macro, yet it has to read as "no map" here.
    fake->on("get_notations").hr = S_FALSE;
    EXPECT_TRUE(doctype->notations().isEmpty());
}

} // namespace
