Document: larkspur-doc-java
Title: API documentation of larkspur (Java classes of the larkspur native library)
Author: larkspur-native developers
Abstract: Javadoc of the Java classes of the larkspur native library.
Section: Programming/Java

Format: HTML
Index: /usr/share/doc/larkspur-doc/api/java/index.html
Files: /usr/share/doc/larkspur-doc/api/java/*
