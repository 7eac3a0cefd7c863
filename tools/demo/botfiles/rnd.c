// Random strings of the demo's chat.
greeting = { "hello"; "hi there"; }
