#pragma once

#include <QByteArray>
#include <QVector>

// Texts for the JSON parser's tests; kept apart from the test class because moc does not
// read raw string literals.
struct SafeJsonCase {
    const char *name;
    QByteArray text;
    QByteArray reference; // what Qt must give the same for; the text itself when empty
};

// An object of 24 members whose third key comes again last: with the earlier value, or, for the
// reference, with that member blanked out. Beyond 16 members Qt 5.15 keeps either by chance.
inline QByteArray largeObject(bool repeated)
{
    QByteArray text = "{";
    for (int i = 0; i < 24; ++i)
        text += (i == 2 && !repeated ? QByteArray(10, ' ') : "\"k" + QByteArray::number(i + 10) + "\":[" + QByteArray::number(i) + "],");
    return text + "\"k12\":{\"later\":1}}";
}

// Texts without a key repeated in an object that closes.
inline QVector<SafeJsonCase> plainCases()
{
    return {
        {"object", QByteArray(R"({"a":[1,{"b":null}],"c":"x\"}"})"), {}},
        {"array", QByteArray(R"([1,2.5,-3e2,true,false,null,"s"])"), {}},
        {"empty", QByteArray(), {}},
        {"blank", QByteArray(" \n"), {}},
        {"scalar at the top", QByteArray("1"), {}},
        {"unclosed", QByteArray(R"({"a":[1)"), {}},
        {"trailing comma", QByteArray(R"({"a":1,})"), {}},
        {"garbage after", QByteArray(R"({"a":1}x)"), {}},
        {"bad escape", QByteArray(R"({"a\q":1})"), {}},
        {"escaped byte above ASCII before invalid UTF-8", QByteArray("{\"a\\\xc3\xa9\":[1],\"a\\\xc3\xa9\":2}"), {}},
        {"bad unicode escape", QByteArray(R"({"\uZZZZ":[1],"\uZZZZ":2})"), {}},
        {"invalid UTF-8", QByteArray("{\"a\":\"\xc3\x28\"}"), {}},
        {"keys that differ", QByteArray(R"({"a":[1],"a\"":[2],"A":[3]})"), {}},
        {"keys of other lengths after a NUL", QByteArray(R"({"a~X":[1],"a~XY":2})").replace('~', '\0'), {}},
        {"an escaped NUL is not the same", QByteArray(R"({"a\u0000X":[1],"a~Y":2})").replace('~', '\0'), {}},
        {"repeated key in an object that never closes", QByteArray(R"({"a":[1],"a":2)"), {}},
        {"deep", QByteArray(2000, '[') + QByteArray(2000, ']'), {}},
        {"unpaired surrogates are two keys", QByteArray(R"({"\ud800":{"a":1},"\udc00":2})"), {}},
        {"a lone surrogate is not a question mark", QByteArray(R"({"\ud800":[1],"?":2})"), {}},
        {"a lone low surrogate is not a question mark", QByteArray(R"({"\udc00":[1],"?":2})"), {}},
        {"a lone surrogate before a letter", QByteArray(R"({"\ud800x":[1],"?x":2,"\ud800\u0041":[3],"?A":4})"), {}},
        {"surrogates the wrong way round", QByteArray(R"({"\udc00\ud800":[1],"??":2})"), {}},
        {"a lone surrogate is not an escaped U+FFFD", QByteArray(R"({"\ud800":[1],"\ufffd":2,"\u003f":3})"), {}},
        {"escaped byte above ASCII is not its UTF-8", QByteArray("{\"a\\\xe9\":[1],\"a\xc3\xa9\":2}"), {}},
        {"invalid UTF-8 in a key", QByteArray("{\"a\xff\":[1],\"a?\":2}"), {}},
    };
}

// A repeated key keeps its later value; the reference is the same text with the earlier
// members of a repeated key blanked out (or, where a fault must show, the keys made to
// differ), which Qt parses without losing anything.
inline QVector<SafeJsonCase> repeatedKeyCases()
{
    return {
        {"array then number", QByteArray(R"({"a":[1],"a":2})"),
            QByteArray(R"({        "a":2})")},
        {"three times", QByteArray(R"({"a":{"x":1},"a":[2],"a":3})"),
            QByteArray(R"({                    "a":3})")},
        {"object then object", QByteArray(R"({"a":{"x":1},"a":{"y":2}})"),
            QByteArray(R"({            "a":{"y":2}})")},
        {"scalars", QByteArray(R"({"a":1,"a":"x","a":true})"),
            QByteArray(R"({              "a":true})")},
        {"container last", QByteArray(R"({"a":1,"a":[1]})"),
            QByteArray(R"({      "a":[1]})")},
        {"plain keys alike up to a NUL", QByteArray(R"({"a~X":[1],"a~Y":2})").replace('~', '\0'),
            QByteArray(R"({          "a~Y":2})").replace('~', '\0')},
        {"plain keys alike up to a NUL, between others",
            QByteArray(R"({"b":1,"STA~~~~TS":[{}],"c":2,"STA~~difi":{"x":[1]}})").replace('~', '\0'),
            QByteArray(R"({"b":1,                 "c":2,"STA~~difi":{"x":[1]}})").replace('~', '\0')},
        {"escaped key", QByteArray(R"({"\u0061":[1],"a":2})"),
            QByteArray(R"({             "a":2})")},
        {"unknown escape stands for its character", QByteArray(R"({"\S":[1],"S":2})"),
            QByteArray(R"({         "S":2})")},
        {"a lone surrogate against U+FFFD in bytes", QByteArray("{\"\\ud800\":[1],\"\xef\xbf\xbd\":2}"),
            QByteArray("{             \"\xef\xbf\xbd\":2}")},
        {"U+FFFD in bytes against a lone surrogate", QByteArray("{\"\xef\xbf\xbd\":[1],\"\\ud800\":2}"),
            QByteArray("{          \"\\ud800\":2}")},
        {"U+FFFD in bytes between two lone surrogates",
            QByteArray("{\"\\ud800\":1,\"\xef\xbf\xbd\":[3],\"\\udc00\":2}"),
            QByteArray("{\"\\ud800\":1,          \"\\udc00\":2}")},
        {"two lone surrogates, then U+FFFD in bytes",
            QByteArray("{\"\\ud800\":[1],\"\\udc00\":[2],\"\xef\xbf\xbd\":3}"),
            QByteArray("{                          \"\xef\xbf\xbd\":3}")},
        {"the last member dropped", QByteArray("{\"\\udc00\":[1],\"\xef\xbf\xbd\":2,\"\\ud800\":[3]}"),
            QByteArray("{             \"\xef\xbf\xbd\":2             }")},
        {"fault in a dropped last member", QByteArray("{\"\\udc00\":1,\"\xef\xbf\xbd\":2,\"\\ud800\":[x]}"),
            QByteArray("{\"\\udc00\":1,\"\xef\xbf\xbd\":2,\"\\ud800\":[x]}")},
        {"escaped byte above ASCII against its UTF-16 in bytes",
            QByteArray("{\"a\\\xe9\":[1],\"a\xed\x9e\xbf\xef\xbf\xbd\":2}"),
            QByteArray("{          \"a\xed\x9e\xbf\xef\xbf\xbd\":2}")},
        {"later value of a large object", largeObject(true), largeObject(false)},
        {"surrogate pair against its UTF-8", QByteArray("{\"\\ud83d\\ude00\":[1],\"\xf0\x9f\x98\x80\":2}"),
            QByteArray("{                   \"\xf0\x9f\x98\x80\":2}")},
        {"in array elements", QByteArray(R"([{"a":[1],"a":2},{"b":{"c":[]},"b":{}}])"),
            QByteArray(R"([{        "a":2},{             "b":{}}])")},
        {"inside a dropped member", QByteArray(R"({"a":{"b":[1],"b":2},"a":1})"),
            QByteArray(R"({                    "a":1})")},
        {"brackets in strings", QByteArray(R"({"a":["]}\"{"],"a":"}"})"),
            QByteArray(R"({              "a":"}"})")},
        {"blanks around the member", QByteArray(R"({ "a" : [1] , "a":2})"),
            QByteArray(R"({             "a":2})")},
        {"many keys moved past", QByteArray(R"({"d":2,"n":"","Msg":0,"":1,"n":"","Msg":{"":[]},"s":0,"d":0})"),
            QByteArray(R"({                     "":1,"n":"","Msg":{"":[]},"s":0,"d":0})")},
        {"fault after a closed object", QByteArray(R"({"b":{"a":{"x":1},"a":2}, "c":x})"),
            QByteArray(R"({"b":{            "a":2}, "c":x})")},
        {"fault before a dropped member", QByteArray(R"([x,{"a":[1],"a":2}])"),
            QByteArray(R"([x,{        "a":2}])")},
        {"fault inside a dropped member", QByteArray(R"({"a":[1,x],"a":2})"),
            QByteArray(R"({"a":[1,x],"b":2})")},
        {"fault in the key of a dropped member", QByteArray("{\"a\xc3(\":1,\"a\xc3(\":2}"),
            QByteArray("{\"a\xc3(\":1,\"b\xc3(\":2}")},
        {"fault inside a member dropped inside one", QByteArray(R"({"a":{"b":[y],"b":2},"a":1})"),
            QByteArray(R"({"a":{"b":[y],"c":2},"c":1})")},
        {"fault in a dropped scalar", QByteArray(R"({"a":tru,"a":2})"),
            QByteArray(R"({"a":tru,"b":2})")},
    };
}

// Repeated keys at several depths, for the leak checks.
inline QByteArray repeatedKeysReply()
{
    return R"({"STATS":[{"a":[1,2,3],"a":{"b":[4]},"a":5}],"STATS":[{"x":{"y":[6]},"x":7}],)"
           R"("m":{"d":2,"n":"","Msg":0,"":1,"n":"","Msg":{"":[]},"s":0,"d":0}})";
}

// Keys that Qt compares by rules that disagree (bytes of U+FFFD against lone surrogates, an
// escaped byte above ASCII, a NUL), repeated with arrays and objects, for the leak checks.
inline QVector<QByteArray> unevenKeysReplies()
{
    return {
        QByteArray("{\"cud800\":[1],\"?\":2,\"\\udc00\":{\"a\":1},\"\xef\xbf\xbd\":3,\"\\ud83d\\ude00\":[4],"
                   "\"\xf0\x9f\x98\x80\":5,\"\\u0061\":[6],\"a\":7,\"\\S\":9,\"a\\\xe9\":[9],\"a\xc3\xa9\":10}"),
        QByteArray("{\"\\ud800\":[1],\"\\udc00\":{\"a\":[1]},\"\xef\xbf\xbd\":[3],\"\\ud800\":[4]}"),
        QByteArray("{\"a~X\":[1],\"a~Y\":{\"b\":[2]},\"a\\u0000Z\":[3],\"a~Z\":[4]}").replace('~', '\0'),
    };
}
